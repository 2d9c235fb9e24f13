#pragma once

#include "context/screen/DisplayDirectory.h"
#include "context/screen/ScreenGrabber.h"
#include "platform/display/ScreenshotPortal.h"
#include "platform/logging/FailureEpisode.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velnote {

// What the user is told of a portal that gave no picture for `cause`.
CaptureFailure captureFailureOf(platform::PortalError::Cause cause);

// When the desktop portal may be asked again: never after the user refused (the dialog would come
// back at every capture), not within `retryAfterFailure` of the portal's own failure. Not
// thread-safe: its owner serialises the calls.
class PortalAskPolicy {
  public:
    explicit PortalAskPolicy(std::chrono::milliseconds retryAfterFailure)
        : retryAfterFailure_(retryAfterFailure) {}

    // Why the portal is not to be asked now; nothing when it may be.
    std::optional<CaptureFailure> reasonToWait();
    // Notes why an ask failed.
    void failed(platform::PortalError::Cause cause);

  private:
    std::chrono::milliseconds retryAfterFailure_;
    bool refused_ = false;
    std::optional<std::chrono::steady_clock::time_point> failedAt_;
};

// Screenshots through the desktop portal, for a Wayland session, where X11 gets no pixels. The
// portal gives the whole desktop; the capture cuts it to the display's frame (when `screens` lists
// the display and the frame lies inside the picture), then to the region, and scales it down like
// the X11 captures. The portal's file is removed once read. A request the user has not answered
// stays open from one recording to the next. A user who refused is not asked again
// while the process runs; a portal that failed is asked again after `retryAfterFailure`. Any thread.
class PortalScreenCapture final : public ScreenGrabber {
  public:
    using Screens = std::function<std::vector<DisplayScreen>()>;
    struct Options {
        platform::ScreenshotPortal::Options portal;
        std::chrono::milliseconds retryAfterFailure{std::chrono::minutes(2)};
    };

    // `screens`: the desktop's screens (any thread); empty: the whole picture is the display.
    PortalScreenCapture(Screens screens, Options options);
    explicit PortalScreenCapture(Screens screens);

    std::optional<platform::RgbImage> captureDisplayImage(std::uint32_t displayID,
                                                          const std::optional<ScreenRect>& region) override;
    CaptureFailure lastFailure() const override { return lastFailure_; }
    // Also logs again the failures the next recording meets.
    void setAsideOpenRequests() override;

  private:
    platform::ScreenshotPortal::Screenshot takeWantedScreenshot();
    std::optional<platform::RgbImage> readPicture();
    bool mayAsk(); // not refused, nor within the wait after a failure

    Screens screens_;
    Options options_;
    platform::ScreenshotPortal portal_;
    std::atomic<CaptureFailure> lastFailure_ = CaptureFailure::noScreen;
    std::mutex mutex_;
    // Under mutex_: a portal that is missing or a region off the display fails at every capture;
    // each line is logged once until a capture works again.
    platform::FailureEpisode failures_;
    PortalAskPolicy asking_;
};

} // namespace velnote
