// A recorded session through the real processing queue with the on-device speech engine, its
// base model converted into the hub client's folder and no hub to be reached: the model on disk is
// used as it stands and the session's transcript holds the words spoken.

#include "engine/speech/Vocalith.h"
#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/concurrency/TimerScheduler.h"
#include "platform/fs/Files.h"
#include "platform/ml/convert/ModelConverter.h"
#include "processing/support/QueueTestSupport.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/l10n/L10n.h"
#include "session/settings/HallucinationFilterStore.h"
#include "session/support/FakeSecretStore.h"
#include "speech/SpeechBackends.h"
#include "speech/ondevice/VocalithEngine.h"
#include "speech/ondevice/WhisperTranscriptionService.h"
#include "support/SpeechCorpus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using vocalith::testing::spokenWords;

struct Outcome {
    StepState transcription;
    std::string transcript;
};

// `recording` processed as a session with the input language `language` by the real queue.
Outcome processSession(const fs::path& weights, const fs::path& recording,
                       std::optional<std::string> language) {
    testing::TempDir dir;
    platform::ml::convertModel(weights, dir / "hub/models" / vocalith::Vocalith::kDefaultModelRepo /
                                            "openai_whisper-base");
    const fs::path session = dir / "WorkingSessions" / "2025-01-31T09-15-00Z";
    platform::ManualClock clock;
    testing::makeSession(session, clock, [&](SessionMetadata& metadata) {
        metadata.config.transcription.whisperModel = "base";
        metadata.config.transcription.language = language;
    });
    fs::create_directories(session / "audio");
    fs::copy_file(recording, session / "audio/mic_0000.wav");

    platform::SettingsStore settings(dir / "settings.json");
    HallucinationFilterStore::saveEntries({}, settings);
    platform::TimerScheduler timers(clock);
    ModelExecutionScheduler scheduler(clock);
    // Nothing listens on port 1: any request to the hub would fail the session.
    auto service = std::make_shared<WhisperTranscriptionService>(WhisperTranscriptionService::Dependencies{
        .clock = clock,
        .timers = timers,
        .scheduler = scheduler,
        .makeEngine = vocalithEngineFactory(),
        .cache = std::make_shared<const SpeechResultCache>(dir / "cache"),
        .modelEndpoint = "http://127.0.0.1:1",
        .downloadBase = dir / "hub",
        .fetchModel = vocalithModelFetcher()});
    SessionTranscriptionPipeline pipeline(speechBackends(service, nullptr),
                                          KeychainHelper(std::make_shared<testing::FakeSecretStore>()),
                                          settings);

    platform::ThreadPool pool(2);
    platform::MainDispatcher main;
    AppState appState{AppState::Dependencies{
        .settings = &settings, .clock = &clock, .mainDispatcher = &main, .metadataExecutor = &pool}};
    testing::FakePowerStatus power;
    testing::FakeSessionServices services;
    testing::RecordingLock lock(clock);
    auto dependencies = testing::fakeQueueDependencies(timers, power, pool, main, appState, services, lock);
    dependencies.transcribe = [&](const fs::path& sessionDir, const TranscriptionRequest& request,
                                  const SessionConfig& config, std::stop_token stop) {
        auto task = pipeline.runPipeline(sessionDir, request, config);
        std::stop_callback cancel(stop, [&task] { task.cancel(); });
        return task.get();
    };
    ProcessingQueue queue(std::move(dependencies));
    queue
        .setHooks(
            {.pushSnapshotsToAppState = [](SnapshotPush) {}, .notifyCompletion = [](const fs::path&) {}})
        .get();
    queue.start(dir / "WorkingSessions").get();
    queue.enqueue(session).get();

    // Loading and running the model takes minutes under the sanitizers on a busy machine; the
    // deadline only keeps a hang from holding the test for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(20);
    StepState transcription;
    for (;;) {
        transcription = SessionMetadataStore::read(session).steps.transcription;
        if (transcription.status == StepStatus::done || transcription.status == StepStatus::failed ||
            std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const fs::path transcript = session / "transcript.txt";
    return {transcription, fs::exists(transcript) ? platform::readFile(transcript) : ""};
}

class SessionQueueOffline : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(weights / ".complete") || !vocalith::testing::speechIsFetched())
            GTEST_SKIP() << "the base weights or the recordings are not fetched: run scripts/fetch-models";
    }
    const fs::path weights = vocalith::testing::dependencyCache() / "models/whisper-base";
};

TEST_F(SessionQueueOffline, AConvertedModelTranscribesASessionWithNoHubReachable) {
    const auto passage = vocalith::testing::librivoxRecordings().at(1);
    const Outcome outcome = processSession(weights, passage.path, "en");
    ASSERT_EQ(outcome.transcription.status, StepStatus::done) << outcome.transcription.error.value_or("");
    EXPECT_LE(vocalith::testing::wordErrors(passage.transcript, spokenWords(outcome.transcript)).rate(), 0.25)
        << outcome.transcript;
}

// The tests run under an English interface: with no input language the engine detects English
// instead of transcribing the passage as Japanese.
TEST_F(SessionQueueOffline, AnEnglishPassageWithNoInputLanguageIsTranscribedToItsWords) {
    ASSERT_EQ(L10n::interfaceLanguage(), "en");
    const auto passage = vocalith::testing::librivoxRecordings().at(1);
    const Outcome outcome = processSession(weights, passage.path, std::nullopt);
    ASSERT_EQ(outcome.transcription.status, StepStatus::done) << outcome.transcription.error.value_or("");
    EXPECT_LE(vocalith::testing::wordErrors(passage.transcript, spokenWords(outcome.transcript)).rate(), 0.25)
        << outcome.transcript;
}

} // namespace
} // namespace velnote
