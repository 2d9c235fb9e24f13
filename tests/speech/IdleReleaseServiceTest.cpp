// One session through the on-device road (transcription with speaker labels, then the local
// summary) on small models, then the models' idle time run out on the services' clock: the speech
// engine, the speaker networks and the summary model are let go, and no model file stays mapped.

#include "engine/diarization/support/ToneVoices.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/TimerScheduler.h"
#include "platform/fs/Files.h"
#include "platform/process/ResidentMemory.h"
#include "session/settings/HallucinationFilterStore.h"
#include "session/support/FakeSecretStore.h"
#include "speech/SpeechBackends.h"
#include "speech/ondevice/VocalithEngine.h"
#include "speech/ondevice/WhisperTranscriptionService.h"
#include "speech/speakers/LocalSpeakerDiarizationService.h"
#include "summary/context/SummaryContextBuilder.h"
#include "summary/local/LlamaCppTextGenerator.h"
#include "summary/local/LlamaSummarizationPipeline.h"
#include "support/CraftedVariant.h"
#include "support/FakeHub.h"
#include "support/TempDir.h"
#include "support/TinyLlamaGguf.h"
#include "support/ToneFiles.h"

#include <gtest/gtest.h>
#include <thread>

namespace velnote {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The crafted speech variant ("Hello world." in every window) from a hub on 127.0.0.1, stand-in
// speaker networks that tell voices apart by pitch, and a tiny local model; every service on one
// manual clock.
class IdleRelease : public ::testing::Test {
  protected:
    IdleRelease() {
        HallucinationFilterStore::saveEntries({}, settings_);
        testing::TempDir variant;
        // Without alignment heads: its lines keep their text, untimed by word.
        vocalith::testing::CraftedVariant{.alignmentHeads = false}.write(variant.path());
        for (const auto& [path, content] : vocalith::testing::filesBelow(variant.path()))
            hub_.addFile("quorvaneinc/vocalith-coreml", "openai_whisper-crafted/" + path, content);
        // Ten chunks of two voices turn about, a chunk missing between each two and stretches held
        // to ten seconds (no two share a window), so each is heard on its own: ten lines, enough
        // speech for the summary to ask the model.
        fs::create_directories(session_ / "audio");
        for (int i = 0; i < 10; ++i) {
            const double hz = diarith::testing::kVoicePitches[i % 2 == 0 ? 0 : 2];
            testing::ToneFiles::write(session_ / "audio" / ("mic_00" + std::to_string(10 + 2 * i) + ".wav"),
                                      16000, 1, {{10, hz, 0.5}});
        }
        testing::TinyLlamaShape shape;
        shape.favouredToken = "<|endoftext|>"; // ends its answer at once
        testing::writeTinyLlamaGguf(summaryModel_, shape);
    }

    std::string transcribe() {
        SessionTranscriptionPipeline pipeline(
            speechBackends(std::shared_ptr<TranscriptionServiceProtocol>(&transcription_, [](auto*) {}),
                           labelling_),
            KeychainHelper(std::make_shared<testing::FakeSecretStore>()), settings_);
        const TranscriptionRequest request{.sessionDir = session_,
                                           .model = "crafted",
                                           .diarizationEnabled = true,
                                           .micInputGain = 1,
                                           .sysInputGain = 1};
        const auto output = pipeline.runPipeline(session_, request, SessionConfig{}).get();
        EXPECT_FALSE(output.diarizationFailure) << output.diarizationFailure.value_or("");
        return platform::readFile(output.transcriptPath);
    }

    std::string summarize(const std::string& transcript) {
        GenerativeSummaryContext context;
        context.sessionDir = session_;
        context.transcript = transcript;
        context.summaryContext =
            SummaryContextBuilder::buildSummaryContext(SummaryContextBuilder::extractSegments(transcript));
        context.model = "tiny";
        context.summaryPrompt = "Summarise the meeting.";
        context.intermediatePrompt = "Note the decisions.";
        context.outputLanguage = "en";
        const LlamaSummarizationPipeline::Environment environment{
            .generate =
                [this](const std::string& prompt, const fs::path& model, std::int64_t maxTokens,
                       std::stop_token stop) {
                    return generator_.generateAsync(prompt, model, maxTokens, stop);
                },
            .scheduler = &scheduler_,
            .models = {.persistent = dir_ / "models",
                       .cache = dir_ / "cache-models",
                       .legacy = {},
                       .hubBaseURL = "http://127.0.0.1:9"}};
        return LlamaSummarizationPipeline::buildGenerativeSummary(context, true, summaryModel_.string(), {},
                                                                  environment);
    }

    bool holdsAnyModel() {
        return transcription_.loadedModel() || labelling_->holdsEngine() || generator_.loadedModelPath();
    }

    // Every mapping of a file below the test's folder: the speech model fetched into the hub folder,
    // the summary model.
    std::vector<std::string> mappedModelFiles() const {
        std::vector<std::string> files;
        const std::string folder = fs::canonical(dir_.path()).string();
        for (const auto& [owner, bytes] : platform::residentMemory().bytesByOwner) {
            if (owner.starts_with(folder))
                files.push_back(owner);
        }
        return files;
    }

    testing::TempDir dir_;
    fs::path session_ = dir_ / "2025-01-31T09-15-00Z";
    fs::path summaryModel_ = dir_ / "tiny.gguf";
    platform::SettingsStore settings_{dir_ / "settings.json"};
    basalith::testing::FakeHub hub_;
    platform::ManualClock clock_;
    platform::TimerScheduler timers_{clock_};
    ModelExecutionScheduler scheduler_{clock_};
    WhisperTranscriptionService transcription_{
        {.clock = clock_,
         .timers = timers_,
         .scheduler = scheduler_,
         .makeEngine = vocalithEngineFactory(),
         .cache = std::make_shared<const SpeechResultCache>(dir_ / "cache"),
         .modelEndpoint = hub_.endpoint(),
         .downloadBase = dir_ / "hub",
         .stretchLimits = {.maxSeconds = 10, .cutSearchSeconds = 10}}};
    std::shared_ptr<LocalSpeakerDiarizationService> labelling_ =
        std::make_shared<LocalSpeakerDiarizationService>(LocalSpeakerDiarizationService::Settings{
            .loadNetworks = [] { return diarith::testing::toneNetworks(); },
            .networksOnDisk = [] { return true; },
            .timers = &timers_});
    LlamaCppTextGenerator generator_{{.timers = &timers_}};
};

TEST_F(IdleRelease, EveryModelIsLetGoOnceTheSessionHasIdled) {
    const std::string transcript = transcribe();
    ASSERT_NE(transcript.find("[MIC SPEAKER_01 "), std::string::npos) << transcript;
    summarize(transcript);
    EXPECT_EQ(transcription_.loadedModel(), "crafted");
    EXPECT_TRUE(labelling_->holdsEngine());
    ASSERT_EQ(generator_.loadedModelPath(), summaryModel_.string());
    EXPECT_TRUE(platform::isMapped(summaryModel_)) << "the summary model's weights are mapped while loaded";

    clock_.advance(std::max({WhisperTranscriptionService::kModelUnloadDelay,
                             LocalSpeakerDiarizationService::kIdleReleaseDelay,
                             LlamaCppTextGenerator::kIdleUnloadDelay}) +
                   1s);
    // Each service lets its model go on a thread of its own.
    const auto deadline = std::chrono::steady_clock::now() + 2min;
    while (holdsAnyModel() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(transcription_.loadedModel());
    EXPECT_FALSE(labelling_->holdsEngine());
    EXPECT_FALSE(generator_.loadedModelPath());
    EXPECT_EQ(mappedModelFiles(), std::vector<std::string>{});
}

} // namespace
} // namespace velnote
