#include "context/screen/PortalScreenCapture.h"

#include "context/screen/ScreenChange.h"
#include "platform/fs/Files.h"
#include "platform/image/Png.h"
#include "session/VelnoteLogger.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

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

// The portal writes each picture into a folder of the user's; it goes once read. Only a picture
// written for this request is removed: a portal that names another file gets nothing deleted.
void removeIfNew(const std::filesystem::path& file, std::filesystem::file_time_type asked) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(file, error);
    const auto written = std::filesystem::last_write_time(file, error);
    if (error || !std::filesystem::is_regular_file(status) || written < asked - std::chrono::seconds(2)) {
        VelnoteLogger::app().error("screen capture: the portal's picture {} is not new; left in place",
                                   file.filename().string());
        return;
    }
    std::filesystem::remove(file, error);
}

} // namespace

PortalScreenCapture::PortalScreenCapture(Screens screens, platform::ScreenshotPortal::Options options)
    : screens_(std::move(screens)), portal_(options) {}

std::optional<platform::RgbImage> PortalScreenCapture::readPicture() {
    const auto asked = std::filesystem::file_time_type::clock::now();
    std::filesystem::path file;
    try {
        file = portal_.takeScreenshot();
    } catch (const platform::PortalError& e) {
        VelnoteLogger::app().error("screen capture failed: {}", e.what());
        return std::nullopt;
    }
    std::optional<platform::RgbImage> image;
    try {
        image = platform::decodePng(platform::readFile(file));
    } catch (const std::exception& e) {
        VelnoteLogger::app().error("screen capture failed: the portal's picture cannot be read: {}",
                                   e.what());
        return std::nullopt;
    }
    removeIfNew(file, asked);
    return image;
}

std::optional<platform::RgbImage>
PortalScreenCapture::captureDisplayImage(std::uint32_t displayID, const std::optional<ScreenRect>& region) {
    auto image = readPicture();
    if (!image)
        return std::nullopt;
    ScreenRect area{.x = 0,
                    .y = 0,
                    .width = static_cast<double>(image->width),
                    .height = static_cast<double>(image->height)};
    const auto screens = screens_ ? screens_() : std::vector<DisplayScreen>{};
    const auto screen = std::find_if(screens.begin(), screens.end(),
                                     [&](const DisplayScreen& s) { return s.displayID == displayID; });
    if (screen != screens.end()) {
        if (const auto frame = inside(screen->frame, image->width, image->height))
            area = *frame;
    }
    if (region) {
        // The region is in the display's pixels; cut to the display, as on X11.
        const auto cut = inside(*region, static_cast<int>(area.width), static_cast<int>(area.height));
        if (!cut) {
            VelnoteLogger::app().error("screen capture failed: the capture region lies outside the display");
            return std::nullopt;
        }
        area = ScreenRect{
            .x = area.x + cut->x, .y = area.y + cut->y, .width = cut->width, .height = cut->height};
    }
    platform::RgbImage picture = cropped(*image, static_cast<int>(area.x), static_cast<int>(area.y),
                                         static_cast<int>(area.width), static_cast<int>(area.height));
    const auto [w, h] = ScreenChange::captureResolution(picture.width, picture.height);
    if (w > 0 && h > 0 && (w != picture.width || h != picture.height))
        picture = platform::scaledByAreaAverage(picture, w, h);
    return picture;
}

} // namespace velnote
