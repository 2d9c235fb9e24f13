#include "platform/image/PackedPixels.h"

#include <algorithm>
#include <bit>

namespace velnote::platform {

namespace {

// Where a channel's 8 most significant bits sit in a pixel (0xff0000 → 16; 0x3ff00000 → 22).
int channelShift(std::uint32_t mask) {
    return mask == 0 ? 0 : std::countr_zero(mask) + std::max(0, std::popcount(mask) - 8);
}

} // namespace

RgbImage rgbFromPackedPixels(const std::uint8_t* data, std::size_t stride, int width, int height,
                             PixelMasks masks, bool mostSignificantFirst) {
    const int rs = channelShift(masks.red);
    const int gs = channelShift(masks.green);
    const int bs = channelShift(masks.blue);
    RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* source = data + static_cast<std::size_t>(row) * stride;
        for (int col = 0; col < width; ++col, source += 4) {
            const std::uint32_t pixel =
                mostSignificantFirst ? (std::uint32_t{source[0]} << 24 | std::uint32_t{source[1]} << 16 |
                                        std::uint32_t{source[2]} << 8 | source[3])
                                     : (std::uint32_t{source[3]} << 24 | std::uint32_t{source[2]} << 16 |
                                        std::uint32_t{source[1]} << 8 | source[0]);
            std::uint8_t* target = image.pixel(col, row);
            target[0] = static_cast<std::uint8_t>(pixel >> rs);
            target[1] = static_cast<std::uint8_t>(pixel >> gs);
            target[2] = static_cast<std::uint8_t>(pixel >> bs);
        }
    }
    return image;
}

} // namespace velnote::platform
