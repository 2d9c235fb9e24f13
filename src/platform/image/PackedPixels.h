#pragma once

#include "platform/image/RgbImage.h"

#include <cstddef>
#include <cstdint>

namespace velnote::platform {

// Where each channel lies in a 32-bit pixel, as a window system's pixel format gives it:
// 0xff0000 for the red of 8 bits a channel, 0x3ff00000 for the red of 10.
struct PixelMasks {
    std::uint32_t red = 0;
    std::uint32_t green = 0;
    std::uint32_t blue = 0;
};

// Pixels of 4 bytes each, rows `stride` bytes apart, most significant byte first or last, as RGB
// of each channel's 8 most significant bits: a display of more than 8 bits a channel read by its
// low ones made a mid grey black. The data must hold height rows of at least width pixels.
RgbImage rgbFromPackedPixels(const std::uint8_t* data, std::size_t stride, int width, int height,
                             PixelMasks masks, bool mostSignificantFirst);

} // namespace velnote::platform
