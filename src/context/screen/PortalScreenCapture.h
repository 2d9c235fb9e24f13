#pragma once

#include "context/screen/DisplayDirectory.h"
#include "context/screen/ScreenGrabber.h"
#include "platform/display/ScreenshotPortal.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace velnote {

// What the user is told of a portal that gave no picture for `cause`.
CaptureFailure captureFailureOf(platform::PortalError::Cause cause);

// Screenshots through the desktop portal, for a Wayland session, where X11 gets no pixels. The
// portal gives the whole desktop; the capture cuts it to the display's frame (when `screens` lists
// the display and the frame lies inside the picture), then to the region, and scales it down like
// the X11 captures. The portal's file is removed once read. Any thread.
class PortalScreenCapture final : public ScreenGrabber {
  public:
    using Screens = std::function<std::vector<DisplayScreen>()>;

    // `screens`: the desktop's screens (any thread); empty: the whole picture is the display.
    explicit PortalScreenCapture(Screens screens, platform::ScreenshotPortal::Options options = {});

    std::optional<platform::RgbImage> captureDisplayImage(std::uint32_t displayID,
                                                          const std::optional<ScreenRect>& region) override;
    CaptureFailure lastFailure() const override { return lastFailure_; }

  private:
    std::optional<platform::RgbImage> readPicture();

    Screens screens_;
    platform::ScreenshotPortal portal_;
    std::atomic<CaptureFailure> lastFailure_ = CaptureFailure::noScreen;
};

} // namespace velnote
