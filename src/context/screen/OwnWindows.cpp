#include "context/screen/OwnWindows.h"

#include <algorithm>
#include <cmath>

namespace velnote {

OwnWindows& OwnWindows::shared() {
    static OwnWindows windows;
    return windows;
}

void OwnWindows::update(std::vector<ScreenRect> frames, bool inFront) {
    std::lock_guard lock(mutex_);
    frames_ = std::move(frames);
    inFront_ = inFront;
}

std::vector<ScreenRect> OwnWindows::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

bool OwnWindows::inFront() const {
    std::lock_guard lock(mutex_);
    return inFront_;
}

void paintOut(platform::RgbImage& image, int left, int top, const std::vector<ScreenRect>& frames) {
    constexpr std::uint8_t kGrey = 128;
    for (const ScreenRect& frame : frames) {
        if (!std::isfinite(frame.x + frame.y + frame.width + frame.height))
            continue;
        const double x0 = std::max(0.0, std::floor(frame.x) - left);
        const double y0 = std::max(0.0, std::floor(frame.y) - top);
        const double x1 = std::min<double>(image.width, std::ceil(frame.x + frame.width) - left);
        const double y1 = std::min<double>(image.height, std::ceil(frame.y + frame.height) - top);
        // Only a frame over the picture: the start of one far past it is no int.
        if (!(x0 < x1 && y0 < y1))
            continue;
        for (int y = static_cast<int>(y0); y < y1; ++y)
            for (int x = static_cast<int>(x0); x < x1; ++x)
                std::fill_n(image.pixel(x, y), 3, kGrey);
    }
}

} // namespace velnote
