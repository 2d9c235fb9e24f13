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
    if (status.type() == std::filesystem::file_type::not_found)
        return;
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
    case platform::PortalError::Cause::failed:
        return CaptureFailure::portalFailed;
    case platform::PortalError::Cause::waiting:
        return CaptureFailure::portalWaiting;
    case platform::PortalError::Cause::silent:
        return CaptureFailure::portalSilent;
    case platform::PortalError::Cause::broken:
        break;
    }
    return CaptureFailure::portalUnusable;
}

PortalScreenCapture::PortalScreenCapture(Screens screens, Options options)
    : screens_(std::move(screens)), options_(options), portal_(options.portal),
      asking_(options.retryAfterFailure) {}

PortalScreenCapture::PortalScreenCapture(Screens screens)
    : PortalScreenCapture(std::move(screens), Options{}) {}

std::optional<CaptureFailure> PortalAskPolicy::reasonToWait() {
    if (refused_)
        return CaptureFailure::portalRefused;
    if (failedAt_ && std::chrono::steady_clock::now() - *failedAt_ < retryAfterFailure_)
        return CaptureFailure::portalFailed;
    failedAt_.reset();
    return std::nullopt;
}

void PortalAskPolicy::failed(platform::PortalError::Cause cause) {
    refused_ = cause == platform::PortalError::Cause::refused;
    if (cause == platform::PortalError::Cause::failed)
        failedAt_ = std::chrono::steady_clock::now();
}

bool PortalScreenCapture::mayAsk() {
    std::lock_guard lock(mutex_);
    const auto reason = asking_.reasonToWait();
    if (reason)
        lastFailure_ = *reason;
    return !reason;
}

// A picture the user allowed while no recording ran shows a moment outside any: it goes unread,
// and the portal is asked again (now without a dialog).
platform::ScreenshotPortal::Screenshot PortalScreenCapture::takeWantedScreenshot() {
    auto shot = portal_.takeScreenshot();
    if (!shot.unwanted)
        return shot;
    VelnoteLogger::app().info("screen capture: the portal's picture from between recordings is dropped");
    removeIfNew(shot.file, shot.asked);
    return portal_.takeScreenshot();
}

std::optional<platform::RgbImage> PortalScreenCapture::readPicture() {
    if (!mayAsk())
        return std::nullopt;
    platform::ScreenshotPortal::Screenshot shot;
    try {
        shot = takeWantedScreenshot();
    } catch (const platform::PortalError& e) {
        const auto cause = e.cause();
        std::lock_guard lock(mutex_);
        if (cause == platform::PortalError::Cause::waiting) {
            VelnoteLogger::app().info("screen capture: {}", e.what());
        } else {
            failures_.error(VelnoteLogger::app(), "screen capture failed: {}", e.what());
        }
        asking_.failed(cause);
        lastFailure_ = captureFailureOf(cause);
        return std::nullopt;
    }
    std::optional<platform::RgbImage> image;
    try {
        image = platform::decodePng(platform::readRegularFile(shot.file, platform::kMaxPngFileBytes));
    } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        failures_.error(VelnoteLogger::app(),
                        "screen capture failed: the portal's picture cannot be read: {}", e.what());
        lastFailure_ = CaptureFailure::portalUnusable;
    }
    removeIfNew(shot.file, shot.asked);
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
    std::lock_guard lock(mutex_);
    if (shot)
        failures_.end();
    else
        failures_.error(VelnoteLogger::app(),
                        "screen capture failed: the capture region lies outside the display");
    return shot;
}

void PortalScreenCapture::setAsideOpenRequests() {
    portal_.setAsideOpenRequest();
    std::lock_guard lock(mutex_);
    failures_.end();
}

} // namespace velnote
