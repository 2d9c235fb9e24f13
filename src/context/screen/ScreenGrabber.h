#pragma once

#include "platform/image/RgbImage.h"
#include "state/ScreenRect.h"

#include <cstdint>
#include <optional>

namespace velnote {

// Why a screenshot could not be taken, as the user is told.
enum class CaptureFailure {
    noScreen,       // no display, or the display refused
    portalMissing,  // a Wayland session without the desktop portal's service
    portalRefused,  // the user said no in the desktop portal's dialog
    portalFailed,   // the desktop portal failed (not the user's choice); tried again later
    portalWaiting,  // the desktop portal's dialog waits for the user's answer
    portalSilent,   // the desktop portal did not answer in time
    portalUnusable, // the desktop portal's answer or picture could not be read
};

// Takes screenshots of one display for the screenshot monitor. Any thread.
class ScreenGrabber {
  public:
    virtual ~ScreenGrabber() = default;
    // The display `displayID` (a DisplayDirectory identifier; the first display when none has it),
    // or only `region` of it (pixels from the display's top-left corner, y downwards, cut to the
    // display), scaled down to fit 1920 × 1080. None when there is no display or the capture
    // fails (logged).
    virtual std::optional<platform::RgbImage>
    captureDisplayImage(std::uint32_t displayID, const std::optional<ScreenRect>& region) = 0;
    // Why the last capture that failed did.
    virtual CaptureFailure lastFailure() const { return CaptureFailure::noScreen; }
    // The recording that wanted captures has stopped: a wait on the desktop (a permission dialog)
    // ends, but the dialog stays for the next recording to wait on, since a desktop may not close
    // it when asked and would show one more at each recording.
    virtual void setAsideOpenRequests() {}
};

} // namespace velnote
