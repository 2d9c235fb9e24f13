#pragma once

#include "platform/concurrency/Executor.h"
#include "ui/settings/PermissionStates.h"

#include <functional>

namespace velnote {

// The permission states of this desktop session (see PermissionStates.h for what each means
// here). The X display is asked at once; the sound server, `liveSpeechModelAvailable` and the
// notification service are asked on `worker`, their answers posted to `main`.
class DesktopPermissionProbe final : public PermissionProbe {
  public:
    // `liveSpeechModelAvailable`: whether the live recogniser has a model for the input language;
    // empty: it has none.
    DesktopPermissionProbe(platform::Executor& worker, platform::Executor& main,
                           std::function<bool()> liveSpeechModelAvailable = {});

    PermissionFlags readImmediate() override;
    void readSlow(std::function<void(const PermissionFlags& slow)> completion) override;

  private:
    platform::Executor& worker_;
    platform::Executor& main_;
    std::function<bool()> liveSpeechModelAvailable_;
};

// Starts a desktop settings command with QProcess, detached.
bool launchDetached(const std::string& program, const std::vector<std::string>& arguments);

} // namespace velnote
