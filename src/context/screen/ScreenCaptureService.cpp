#include "context/screen/ScreenCaptureService.h"

#include "context/screen/OwnWindows.h"
#include "context/screen/PortalScreenCapture.h"
#include "context/screen/ScreenCastCapture.h"
#include "context/screen/X11DisplayCapture.h"
#include "platform/concurrency/MainDispatcher.h"
#include "platform/desktop/DesktopSession.h"
#include "platform/power/SystemPowerStatus.h"
#include "session/l10n/L10n.h"
#include "state/AppState.h"

namespace velnote {

std::string screenTextOffNotice(CaptureFailure failure) {
    switch (failure) {
    case CaptureFailure::noScreen:
        break;
    case CaptureFailure::portalMissing:
        return L10n::localized("L10n.Recording.screenTextOffPortalMissing",
                               "Screen text is off for this recording: on a Wayland desktop the screen can "
                               "only be captured through the desktop portal, and none is running.");
    case CaptureFailure::portalRefused:
        return L10n::localized(
            "L10n.Recording.screenTextOffPortalRefused",
            "Screen text is off for this recording: the desktop portal refused to share "
            "the screen. Screen capture can be allowed in the desktop's privacy settings.");
    case CaptureFailure::portalFailed:
        return L10n::localized("L10n.Recording.screenTextOffPortalFailed",
                               "Screen text is paused: the desktop portal failed to capture the screen. It "
                               "is tried again in a few minutes.");
    case CaptureFailure::portalWaiting:
        return L10n::localized("L10n.Recording.screenTextOffPortalWaiting",
                               "Screen text waits for your answer in the desktop's screen capture dialog.");
    case CaptureFailure::portalSilent:
        return L10n::localized("L10n.Recording.screenTextOffPortalSilent",
                               "Screen text is off for this recording: the desktop portal did not answer.");
    case CaptureFailure::portalUnusable:
        return L10n::localized(
            "L10n.Recording.screenTextOffPortalUnusable",
            "Screen text is off for this recording: the desktop portal gave no picture that could be read.");
    }
    return L10n::localized("L10n.Recording.screenTextOffNoScreen",
                           "Screen text is off for this recording: the screen cannot be captured on this "
                           "desktop.");
}

DefaultScreenCaptureMonitorFactory::DefaultScreenCaptureMonitorFactory(
    std::shared_ptr<ScreenGrabber> grabber, std::shared_ptr<VisionOCRServiceProtocol> ocrService)
    : grabber_(std::move(grabber)), ocrService_(std::move(ocrService)) {}

std::shared_ptr<ScreenCaptureMonitoring>
DefaultScreenCaptureMonitorFactory::makeMonitor(const ScreenCaptureMonitorSettings& settings) {
    ScreenCaptureMonitorDependencies deps{
        .grabber = grabber_,
        .ocrService = ocrService_,
        .clock = nullptr,
        .thermalState = [] { return platform::SystemPowerStatus::shared().thermalState(); },
        .activeSessionConfig =
            [] {
                return platform::MainDispatcher::shared().runAndWait(
                    [] { return AppState::shared().activeSessionConfig(); });
            },
        .randomSuffix = nullptr,
        .writeJPEG = nullptr,
        .writeOCRBatch = nullptr,
        .capturesUnavailable =
            [](CaptureFailure failure) {
                platform::MainDispatcher::shared().post(
                    [text = screenTextOffNotice(failure)] { AppState::shared().tellScreenTextOff(text); });
            },
        .ownWindowInFront = [] { return OwnWindows::shared().inFront(); },
    };
    return std::make_shared<DefaultScreenCaptureMonitor>(settings, std::move(deps));
}

ScreenCaptureServices ScreenCaptureServices::makeDefault() {
    // The application's own windows are painted out where X11 tells where they are; a portal's
    // picture cannot be matched to them, so there the monitor waits while one is in front.
    auto display =
        std::make_shared<X11DisplayCapture>(std::nullopt, [] { return OwnWindows::shared().frames(); });
    // A Wayland session gives pixels only through the portal: its screen cast, else its
    // screenshots; the displays still come from Xwayland's monitors.
    std::shared_ptr<ScreenGrabber> grabber = display;
    if (platform::isWaylandSession()) {
        grabber = std::make_shared<ScreenCastCapture>(
            std::make_shared<PortalScreenCapture>([display] { return display->screens(); }));
    }
    // The process-wide OCR service lives as long as the process; the pointer does not own it.
    std::shared_ptr<VisionOCRServiceProtocol> ocr(&DefaultVisionOCRService::shared(), [](auto*) {});
    return ScreenCaptureServices{
        .monitors = std::make_shared<DefaultScreenCaptureMonitorFactory>(grabber, ocr),
        .displays = display,
        .ocr = ocr,
    };
}

} // namespace velnote
