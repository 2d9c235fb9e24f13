#include "context/screen/ScreenCut.h"

#include "context/screen/ScreenChange.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velnote {
namespace {

// The part x, y, width × height of `image`, which it must lie in.
platform::RgbImage cropped(const platform::RgbImage& image, int x, int y, int width, int height) {
    platform::RgbImage part{width, height,
                            std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int row = 0; row < height; ++row)
        std::memcpy(part.pixel(0, row), image.pixel(x, y + row), static_cast<std::size_t>(width) * 3);
    return part;
}

// The rectangle `frame` of a picture `width` × `height`, when it lies inside with some area.
std::optional<ScreenRect> inside(const ScreenRect& frame, int width, int height) {
    const double x0 = std::max(0.0, frame.x), y0 = std::max(0.0, frame.y);
    const double x1 = std::min<double>(width, frame.x + frame.width);
    const double y1 = std::min<double>(height, frame.y + frame.height);
    if (!std::isfinite(x0 + y0 + x1 + y1) || x1 - x0 < 1 || y1 - y0 < 1)
        return std::nullopt;
    return ScreenRect{.x = x0, .y = y0, .width = x1 - x0, .height = y1 - y0};
}

} // namespace

std::optional<platform::RgbImage> cutScreenshot(const platform::RgbImage& picture,
                                                const std::optional<ScreenRect>& frame,
                                                const std::optional<ScreenRect>& region) {
    ScreenRect area{.x = 0,
                    .y = 0,
                    .width = static_cast<double>(picture.width),
                    .height = static_cast<double>(picture.height)};
    if (frame) {
        if (const auto shown = inside(*frame, picture.width, picture.height))
            area = *shown;
    }
    if (region) {
        const auto cut = inside(*region, static_cast<int>(area.width), static_cast<int>(area.height));
        if (!cut)
            return std::nullopt;
        area = ScreenRect{
            .x = area.x + cut->x, .y = area.y + cut->y, .width = cut->width, .height = cut->height};
    }
    platform::RgbImage shot = cropped(picture, static_cast<int>(area.x), static_cast<int>(area.y),
                                      static_cast<int>(area.width), static_cast<int>(area.height));
    const auto [w, h] = ScreenChange::captureResolution(shot.width, shot.height);
    if (w > 0 && h > 0 && (w != shot.width || h != shot.height))
        shot = platform::scaledByAreaAverage(shot, w, h);
    return shot;
}

} // namespace velnote
