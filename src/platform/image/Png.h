#pragma once

#include "platform/image/RgbImage.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace velnote::platform {

// Larger images are refused from their header, before any pixel is decoded.
inline constexpr long long kMaxDecodedPngPixels = 100'000'000;
// The most bytes a PNG file of that many pixels takes: the widest pixels the format stores (16-bit
// RGBA, 8 bytes) left uncompressed, a filter byte on each row even of one pixel, and room for the
// chunks around them. A larger file is no image decodePng takes, and need not be read.
inline constexpr std::size_t kMaxPngFileBytes = static_cast<std::size_t>(kMaxDecodedPngPixels) * 10;

// A PNG file as 8-bit RGB (transparency composed over black). Throws ImageError when the data is
// no PNG, is damaged or truncated, or the image is larger than kMaxDecodedPngPixels.
RgbImage decodePng(std::string_view bytes);

// `image` as a PNG file. Throws ImageError.
std::string encodePng(const RgbImage& image);

} // namespace velnote::platform
