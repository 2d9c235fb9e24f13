#pragma once

#include "context/screen/PortalScreenCapture.h"
#include "context/screen/ScreenGrabber.h"
#include "platform/display/PipeWireVideoStream.h"
#include "platform/display/ScreenCastPortal.h"
#include "platform/logging/FailureEpisode.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velnote {

// Screenshots from the desktop portal's screen cast, for a Wayland session: the monitor the user
// chose once, read from its PipeWire stream. The portal's restore token is kept (in the settings),
// so later casts, after a relaunch too, start without asking. Where the portal has no screen cast,
// `fallback` (the portal's screenshot service) takes every screenshot. A cast the user refused is
// not asked for again while the process runs: the dialog would come back at every capture. One the
// portal failed to start is tried again after `retryAfterFailure`.
// Any thread; captures are serialised.
class ScreenCastCapture final : public ScreenGrabber {
  public:
    struct Tokens {
        std::function<std::optional<std::string>()> load;
        std::function<void(const std::string&)> save;
    };
    struct Options {
        platform::ScreenCastPortal::Options portal;
        std::chrono::milliseconds firstFrame{3000}; // the wait for a new stream's first frame
        std::chrono::milliseconds retryAfterFailure{std::chrono::minutes(2)};
    };

    ScreenCastCapture(std::shared_ptr<ScreenGrabber> fallback, Tokens tokens, Options options);
    // With the token kept under the settings key "screenCastRestoreToken".
    explicit ScreenCastCapture(std::shared_ptr<ScreenGrabber> fallback);
    ~ScreenCastCapture() override;

    // The cast's monitor whatever `displayID` says (the user chose it), cut to `region`.
    std::optional<platform::RgbImage> captureDisplayImage(std::uint32_t displayID,
                                                          const std::optional<ScreenRect>& region) override;
    CaptureFailure lastFailure() const override;
    void setAsideOpenRequests() override;

  private:
    std::optional<platform::RgbImage> castFrame();
    bool openCast();
    void endCast();

    std::shared_ptr<ScreenGrabber> fallback_;
    Tokens tokens_;
    Options options_;
    mutable std::mutex mutex_;
    platform::ScreenCastPortal portal_;
    std::unique_ptr<platform::PipeWireVideoStream> stream_;
    bool castMissing_ = false; // the fallback takes the screenshots
    PortalAskPolicy asking_;
    CaptureFailure lastFailure_ = CaptureFailure::noScreen;
    // A cast that gives no picture or a region off the display fails at every capture: each line
    // is logged once until a capture works again or the recording stops.
    platform::FailureEpisode failures_;
    std::atomic<bool> recordingEnded_ = false; // the next capture starts a new episode
};

} // namespace velnote
