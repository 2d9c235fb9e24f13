#pragma once

#include "platform/image/RgbImage.h"
#include "state/ScreenRect.h"

#include <optional>

namespace velnote {

// A picture of the desktop cut to what a screenshot shows: the display's `frame` within it (when
// it has some area inside; none: the whole picture), then `region` of the display (pixels from
// its top-left corner), scaled down like every capture. None when the region lies outside.
std::optional<platform::RgbImage> cutScreenshot(const platform::RgbImage& picture,
                                                const std::optional<ScreenRect>& frame,
                                                const std::optional<ScreenRect>& region);

} // namespace velnote
