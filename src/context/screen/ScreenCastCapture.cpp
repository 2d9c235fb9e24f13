#include "context/screen/ScreenCastCapture.h"

#include "context/screen/PortalScreenCapture.h"
#include "context/screen/ScreenCut.h"
#include "platform/settings/SettingsStore.h"
#include "session/VelnoteLogger.h"

namespace velnote {
namespace {

constexpr const char* kTokenKey = "screenCastRestoreToken";

ScreenCastCapture::Tokens settingsTokens() {
    return {
        .load = [] { return platform::SettingsStore::standard().string(kTokenKey); },
        .save = [](const std::string& token) { platform::SettingsStore::standard().set(kTokenKey, token); },
    };
}

} // namespace

ScreenCastCapture::ScreenCastCapture(std::shared_ptr<ScreenGrabber> fallback, Tokens tokens, Options options)
    : fallback_(std::move(fallback)), tokens_(std::move(tokens)), options_(options), portal_(options.portal),
      asking_(options.retryAfterFailure) {}

ScreenCastCapture::ScreenCastCapture(std::shared_ptr<ScreenGrabber> fallback)
    : ScreenCastCapture(std::move(fallback), settingsTokens(), Options{}) {}

ScreenCastCapture::~ScreenCastCapture() {
    endCast();
}

std::optional<platform::RgbImage>
ScreenCastCapture::captureDisplayImage(std::uint32_t displayID, const std::optional<ScreenRect>& region) {
    std::unique_lock lock(mutex_);
    if (recordingEnded_.exchange(false))
        failures_.end();
    if (!castMissing_) {
        auto picture = castFrame();
        if (picture) {
            auto shot = cutScreenshot(*picture, std::nullopt, region);
            if (shot)
                failures_.end();
            else
                failures_.error(VelnoteLogger::app(),
                                "screen capture failed: the capture region lies outside the display");
            return shot;
        }
        if (!castMissing_)
            return std::nullopt;
    }
    lock.unlock();
    return fallback_ ? fallback_->captureDisplayImage(displayID, region) : std::nullopt;
}

CaptureFailure ScreenCastCapture::lastFailure() const {
    std::unique_lock lock(mutex_);
    if (castMissing_ && fallback_) {
        lock.unlock();
        return fallback_->lastFailure();
    }
    return lastFailure_;
}

std::optional<platform::RgbImage> ScreenCastCapture::castFrame() {
    if (stream_ && stream_->ended()) {
        failures_.error(VelnoteLogger::app(), "screen capture: the screen cast ended; starting another");
        endCast();
    }
    if (!stream_ && !openCast())
        return std::nullopt;
    auto picture = stream_->latestFrame(options_.firstFrame);
    if (!picture) {
        failures_.error(VelnoteLogger::app(), "screen capture failed: the screen cast gave no picture");
        lastFailure_ = CaptureFailure::portalUnusable;
    }
    return picture;
}

// Takes no lock: a capture holds mutex_ while the user chooses a monitor, for minutes maybe.
void ScreenCastCapture::setAsideOpenRequests() {
    recordingEnded_ = true;
    if (fallback_)
        fallback_->setAsideOpenRequests();
}

bool ScreenCastCapture::openCast() {
    if (const auto reason = asking_.reasonToWait()) {
        lastFailure_ = *reason;
        return false;
    }
    try {
        auto cast = portal_.start(tokens_.load ? tokens_.load() : std::nullopt);
        if (cast.restoreToken && tokens_.save)
            tokens_.save(*cast.restoreToken);
        stream_ = std::make_unique<platform::PipeWireVideoStream>(std::move(cast.remote), cast.nodeId);
        return true;
    } catch (const platform::PortalError& e) {
        failures_.error(VelnoteLogger::app(), "screen capture failed: {}", e.what());
        castMissing_ = e.cause() == platform::PortalError::Cause::missing;
        asking_.failed(e.cause());
        lastFailure_ = captureFailureOf(e.cause());
    } catch (const platform::PipeWireError& e) {
        failures_.error(VelnoteLogger::app(), "screen capture failed: {}", e.what());
        lastFailure_ = CaptureFailure::portalUnusable;
    }
    portal_.close();
    return false;
}

void ScreenCastCapture::endCast() {
    stream_.reset();
    portal_.close();
}

} // namespace velnote
