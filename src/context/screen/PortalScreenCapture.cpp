#include "context/screen/PortalScreenCapture.h"

#include "context/screen/ScreenCut.h"
#include "platform/fs/Files.h"
#include "platform/image/Png.h"
#include "session/VelnoteLogger.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace velnote {
namespace {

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

CaptureFailure captureFailureOf(platform::PortalError::Cause cause) {
    switch (cause) {
    case platform::PortalError::Cause::missing:
        return CaptureFailure::portalMissing;
    case platform::PortalError::Cause::refused:
        return CaptureFailure::portalRefused;
    case platform::PortalError::Cause::silent:
        return CaptureFailure::portalSilent;
    case platform::PortalError::Cause::broken:
        break;
    }
    return CaptureFailure::portalUnusable;
}

PortalScreenCapture::PortalScreenCapture(Screens screens, platform::ScreenshotPortal::Options options)
    : screens_(std::move(screens)), portal_(options) {}

std::optional<platform::RgbImage> PortalScreenCapture::readPicture() {
    const auto asked = std::filesystem::file_time_type::clock::now();
    std::filesystem::path file;
    try {
        file = portal_.takeScreenshot();
    } catch (const platform::PortalError& e) {
        VelnoteLogger::app().error("screen capture failed: {}", e.what());
        lastFailure_ = captureFailureOf(e.cause());
        return std::nullopt;
    }
    std::optional<platform::RgbImage> image;
    try {
        image = platform::decodePng(platform::readFile(file));
    } catch (const std::exception& e) {
        VelnoteLogger::app().error("screen capture failed: the portal's picture cannot be read: {}",
                                   e.what());
        lastFailure_ = CaptureFailure::portalUnusable;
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
    std::optional<ScreenRect> frame;
    const auto screens = screens_ ? screens_() : std::vector<DisplayScreen>{};
    const auto screen = std::find_if(screens.begin(), screens.end(),
                                     [&](const DisplayScreen& s) { return s.displayID == displayID; });
    if (screen != screens.end())
        frame = screen->frame;
    auto shot = cutScreenshot(*image, frame, region);
    if (!shot)
        VelnoteLogger::app().error("screen capture failed: the capture region lies outside the display");
    return shot;
}

} // namespace velnote
