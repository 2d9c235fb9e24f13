#include "app/ServiceInstalls.h"

#include "context/activity/inference/OCRServiceTextRegions.h"
#include "context/activity/monitor/DefaultForegroundAppSessionMonitor.h"
#include "context/live/summary/LiveSummaryActor.h"
#include "context/screen/ScreenCaptureService.h"
#include "platform/notifications/FileManagerReveal.h"
#include "processing/queue/ProcessingQueue.h"
#include "session/settings/UserSettings.h"
#include "speech/SpeechBackends.h"
#include "speech/live/LiveSummaryTranscriptSink.h"
#include "speech/live/RealtimeTranscriptionActor.h"
#include "speech/ondevice/SummaryModelFetch.h"
#include "speech/speakers/LocalSpeakerDiarizationService.h"
#include "summary/service/LocalSummarizationService.h"
#include "ui/models/AuxiliaryWindows.h"
#include "ui/models/core/SpeechModelOffers.h"
#include "ui/monitor/RetryProviderSelectionWindowController.h"
#include "ui/monitor/SessionMonitorWindowController.h"
#include "ui/picker/QtRegionPicker.h"
#include "ui/preview/SummaryPreviewWindowController.h"
#include "ui/settings/SettingsWindows.h"

namespace velnote {
namespace {

// The settings windows reach the live services through the slots other installers fill, read
// when a window needs them.
SettingsWindowServices settingsWindowServices(RecordingServices& recording) {
    return {
        .enumerateDisplays =
            [&recording] {
                return recording.displays ? recording.displays->enumerate() : std::vector<AvailableDisplay>{};
            },
        .updateInputLanguage =
            [](std::optional<std::string> language) {
                (void)RealtimeTranscriptionActor::shared().updateInputLanguage(std::move(language));
            },
        .updateLiveSummaryOutputLanguage =
            [](const std::string& language) {
                (void)LiveSummaryActor::shared()->setOutputLanguage(language);
            },
        .updateLiveSummaryProvider =
            [](const LiveSummaryProviderUpdate& update) {
                (void)LiveSummaryActor::shared()->updateProviderSettings(
                    update.provider, update.prompt, update.providerModel, update.providerBaseURL);
            },
        .speakerModelsOnDisk = [] { return LocalSpeakerDiarizationService::speakerModelsOnDisk(); },
        .downloadedSpeechModels = [] { return downloadedSpeechModels(std::nullopt); },
        .liveSpeechModelAvailable =
            [] { return RealtimeTranscriptionActor::shared().hasModelFor(UserSettings().inputLanguage()); }};
}

// Hands the live transcription's committed lines to the live summary.
class LiveSummaryTranscriptForwarder final : public LiveSummaryTranscriptSink {
  public:
    explicit LiveSummaryTranscriptForwarder(std::shared_ptr<LiveSummaryActor> liveSummary)
        : liveSummary_(std::move(liveSummary)) {}

    void setLatestTranscript(std::string transcript) override {
        (void)liveSummary_->setLatestTranscript(std::move(transcript));
    }

  private:
    std::shared_ptr<LiveSummaryActor> liveSummary_;
};

void installSessionMonitor(ServiceInstallContext& context) {
    ShellWindows& windows = context.windows;
    context.windows.sessionMonitor =
        std::make_shared<SessionMonitorWindowController>(SessionMonitorModel::Dependencies{
            .services =
                std::make_shared<QueueSessionMonitorServices>(ProcessingQueue::shared(), context.sessionList),
            .openRetryDialog = &RetryProviderSelectionWindowController::open,
            // Looked up at each click: the preview's own installer may replace the slot.
            .showSummary =
                [&windows](const SessionStatusSnapshot& session, const SummaryVersion& version) {
                    windows.summaryPreview->show(session, version);
                },
            .revealFolder =
                [](const std::filesystem::path& folder) {
                    platform::FileManagerReveal::openWithDefaultApplication(folder);
                },
            .openFile =
                [](const std::filesystem::path& file) {
                    platform::FileManagerReveal::openWithDefaultApplication(file);
                },
        });
}

// The session pipeline's steps after the recording: transcription and the summary, which fetches
// its local model through the hub client when the model is missing.
void installPipelineSteps() {
    installSpeechBackends();
    installSummaryModelFetch();
    installSessionSummaryService();
}

// What runs beside the capture while a recording lasts: the live transcript, which feeds the live
// summary, screenshots with their text, the capture-region overlay and the foreground activity
// (read with the screenshots' text recognition).
void installRecordingServices(RecordingServices& recording) {
    recording.liveTranscription = RealtimeTranscriptionActor::sharedService();
    recording.liveSummary = LiveSummaryActor::shared();
    (void)RealtimeTranscriptionActor::sharedService()->setLiveSummarySink(
        std::make_shared<LiveSummaryTranscriptForwarder>(LiveSummaryActor::shared()));
    const ScreenCaptureServices screen = ScreenCaptureServices::makeDefault();
    recording.screenCapture = screen.monitors;
    recording.displays = screen.displays;
    recording.regionPicker = std::make_shared<QtRegionPicker>();
    recording.foregroundActivity = std::make_shared<DefaultForegroundActivityTracking>(
        std::make_shared<OCRServiceTextRegions>(screen.ocr));
}

// The windows: preferences and session settings, the session monitor, model management with the
// hallucination filter and user dictionary, the summary preview.
void installWindows(ServiceInstallContext& context) {
    installSettingsWindows(context.windows, settingsWindowServices(context.recording));
    installSessionMonitor(context);
    installAuxiliaryWindows(context.windows,
                            [] { return LocalSpeakerDiarizationService::speakerModelsOnDisk(); });
    installSummaryPreviewWindows(context.windows);
}

} // namespace

void installServices(ServiceInstallContext& context) {
    // No step depends on another's order: the windows reach the recording's services through
    // slots read when a window needs them.
    installPipelineSteps();
    installRecordingServices(context.recording);
    installWindows(context);
}

} // namespace velnote
