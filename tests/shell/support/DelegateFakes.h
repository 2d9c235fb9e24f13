#pragma once

#include "shell/AppDelegate.h"

#include <functional>
#include <utility>

namespace velnote::testing {

// An application that only tells when the delegate lets it end.
class QuittingApplication final : public AppDelegate::Application {
  public:
    explicit QuittingApplication(std::function<void()> onReply = {}) : onReply_(std::move(onReply)) {}
    void terminate() override {}
    void replyToTerminate() override {
        if (onReply_)
            onReply_();
    }
    void setAccessoryActivationPolicy() override {}
    void installMainMenu() override {}
    bool reopenWindows() override { return true; }

  private:
    std::function<void()> onReply_;
};

// Microphone auto-detection switched off.
class NoMicDetection final : public AppDelegate::MicDetection {
  public:
    void setup() override {}
    void startMonitoring() override {}
    void stopMonitoring() override {}
    bool isEnabled() const override { return false; }
    bool currentInputDeviceIsRunning() override { return false; }
    void willTerminate() override {}
};

} // namespace velnote::testing
