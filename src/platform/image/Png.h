#pragma once

#include "platform/image/RgbImage.h"

#include <string>
#include <string_view>

namespace velnote::platform {

// Larger images are refused from their header, before any pixel is decoded.
inline constexpr long long kMaxDecodedPngPixels = 100'000'000;

// A PNG file as 8-bit RGB (transparency composed over black). Throws ImageError when the data is
// no PNG, is damaged or truncated, or the image is larger than kMaxDecodedPngPixels.
RgbImage decodePng(std::string_view bytes);

// `image` as a PNG file. Throws ImageError.
std::string encodePng(const RgbImage& image);

} // namespace velnote::platform
