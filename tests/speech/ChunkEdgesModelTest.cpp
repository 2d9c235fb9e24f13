// A recorded meeting cut into ten-second chunks as the recorder writes them, transcribed through the
// session pipeline with the real base model, against the same audio decoded by the engine as one
// piece: the chunk edges must cost (almost) no words.

#include "engine/speech/Vocalith.h"
#include "engine/speech/audio/AudioProcessor.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/TimerScheduler.h"
#include "platform/fs/Files.h"
#include "platform/ml/convert/ModelConverter.h"
#include "processing/modelslot/ModelExecutionScheduler.h"
#include "processing/transcription/SessionTranscriptionPipeline.h"
#include "session/settings/HallucinationFilterStore.h"
#include "session/support/FakeSecretStore.h"
#include "speech/SpeechBackends.h"
#include "speech/ondevice/VocalithEngine.h"
#include "speech/ondevice/WhisperTranscriptionService.h"
#include "support/SpeechCorpus.h"
#include "support/TempDir.h"
#include "support/TestAudio.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using vocalith::testing::dependencyCache;
using vocalith::testing::spokenWords;
using vocalith::testing::wordErrors;

constexpr std::size_t kRate = 16000;

struct Meeting {
    std::vector<float> samples;
    std::string text;
};

// The read passages and the card games one after another with a tenth of a second between them:
// about 35 s in which most chunk edges cut a word.
Meeting meeting() {
    Meeting joined;
    auto recordings = vocalith::testing::librivoxRecordings();
    std::ifstream cards(dependencyCache() / "speech/cards/cards.transcription");
    for (std::string line; std::getline(cards, line);) {
        const auto open = line.rfind('(');
        const auto close = line.rfind(')');
        std::string text = std::regex_replace(line.substr(0, open), std::regex("</?s>"), " ");
        recordings.push_back(
            {dependencyCache() / "speech/cards" / (line.substr(open + 1, close - open - 1) + ".wav"), text});
    }
    for (const auto& recording : recordings) {
        const auto samples = vocalith::AudioProcessor::loadAudioAsFloatArray(recording.path.string());
        joined.samples.insert(joined.samples.end(), samples.begin(), samples.end());
        joined.samples.insert(joined.samples.end(), kRate / 10, 0.0f);
        joined.text += recording.transcript + " ";
    }
    return joined;
}

class ChunkEdgesModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(weights_ / ".complete") || !vocalith::testing::speechIsFetched())
            GTEST_SKIP() << "the base weights or the recordings are not fetched: run scripts/fetch-models";
        platform::ml::convertModel(weights_, variant());
    }

    fs::path variant() const {
        return dir_ / "hub/models" / vocalith::Vocalith::kDefaultModelRepo / "openai_whisper-base";
    }

    // The meeting as recorder chunks in `folder`, but for the numbers in `missing`; their paths.
    static std::vector<fs::path> writeChunks(const Meeting& meeting, const fs::path& folder,
                                             const std::set<std::size_t>& missing = {}) {
        fs::create_directories(folder);
        std::vector<fs::path> paths;
        for (std::size_t start = 0, n = 0; start < meeting.samples.size(); start += 10 * kRate, ++n) {
            if (missing.contains(n))
                continue;
            char name[32];
            std::snprintf(name, sizeof name, "mic_%04zu.wav", n);
            paths.push_back(folder / name);
            vocalith::testing::TestAudio::write(
                paths.back(), static_cast<int>(kRate), 1,
                static_cast<std::int64_t>(std::min(10 * kRate, meeting.samples.size() - start)),
                [&](std::int64_t frame, int) {
                    return meeting.samples[start + static_cast<std::size_t>(frame)];
                });
        }
        return paths;
    }

    // The on-device service on the converted base model, offline.
    std::shared_ptr<WhisperTranscriptionService> service(StretchBuilder::Limits limits = {}) {
        return std::make_shared<WhisperTranscriptionService>(WhisperTranscriptionService::Dependencies{
            .clock = clock_,
            .timers = timers_,
            .scheduler = scheduler_,
            .makeEngine = vocalithEngineFactory(),
            .cache = std::make_shared<const SpeechResultCache>(dir_ / "cache"),
            .modelEndpoint = "http://127.0.0.1:1",
            .downloadBase = dir_ / "hub",
            .fetchModel = vocalithModelFetcher(),
            .stretchLimits = limits});
    }

    // The meeting as recorder chunks of a session, transcribed by the session pipeline.
    std::string transcribedInApp(const Meeting& meeting, StretchBuilder::Limits limits) {
        const fs::path session = dir_ / "2025-01-31T09-15-00Z";
        writeChunks(meeting, session / "audio");
        platform::SettingsStore settings(dir_ / "settings.json");
        HallucinationFilterStore::saveEntries({}, settings);
        SessionTranscriptionPipeline pipeline(speechBackends(service(limits), nullptr),
                                              KeychainHelper(std::make_shared<testing::FakeSecretStore>()),
                                              settings);
        SessionConfig config;
        config.transcription.whisperModel = "base";
        const TranscriptionRequest request{.sessionDir = session, .model = "base", .language = "en"};
        const auto output = pipeline.runPipeline(session, request, config).get();
        return platform::readFile(output.transcriptPath);
    }

    const fs::path weights_ = dependencyCache() / "models/whisper-base";
    testing::TempDir dir_;
    platform::ManualClock clock_;
    platform::TimerScheduler timers_{clock_};
    ModelExecutionScheduler scheduler_{clock_};
};

TEST_F(ChunkEdgesModelTest, AMeetingInChunksIsTranscribedAsWellAsInOnePiece) {
    const Meeting audio = meeting();
    const auto engine =
        vocalithEngineFactory()(vocalith::VocalithConfig{.modelFolder = variant().string()}, {});
    std::string whole;
    for (const auto& result :
         engine->transcribe(audio.samples, WhisperTranscriptionService::decodingOptions("en"), {})) {
        whole += result->text() + " ";
        for (const auto& segment : result->segments())
            EXPECT_LE(segment.end, static_cast<float>(audio.samples.size()) / kRate)
                << "no segment ends after its audio";
    }
    // A stretch limit of 20 s puts a cut into the meeting, as a long meeting has one every ten minutes.
    const std::string inApp =
        spokenWords(transcribedInApp(audio, {.maxSeconds = 20, .cutSearchSeconds = 10}));
    const auto wholeErrors = wordErrors(audio.text, whole);
    const auto inAppErrors = wordErrors(audio.text, inApp);
    // 1.25 times the engine's errors, and a word of slack for a meeting the engine hears almost whole.
    EXPECT_LE(static_cast<double>(inAppErrors.errors), 1.25 * static_cast<double>(wholeErrors.errors) + 1)
        << "in the app: " << inApp << "\nin one piece: " << whole;
    EXPECT_LE(wholeErrors.rate(), 0.15) << whole;
}

// A dropped chunk parts the meeting into a stretch of ten seconds and the rest after it: they are heard
// in one window, and every line and word keeps the time of its own chunk, none in the gap.
TEST_F(ChunkEdgesModelTest, StretchesJoinedAcrossAMissingChunkKeepTheirTimes) {
    const Meeting audio = meeting();
    const auto chunks = writeChunks(audio, dir_ / "audio", {1});
    const auto output =
        service()->loadWhisperOutput({.source = "mic", .chunkPaths = chunks}, "base", "en",
                                     [](std::string_view text) { return std::string(text); }, {});
    const float end = static_cast<float>(audio.samples.size()) / kRate;
    const auto inAChunk = [end](float time) {
        return (time >= 0 && time <= 10) || (time >= 20 && time <= end);
    };
    std::string joined;
    int windows = 0;
    for (const auto& result : output.results) {
        windows += result->timings().totalEncodingRuns;
        for (const auto& segment : result->segments()) {
            joined += segment.text + " ";
            EXPECT_TRUE(inAChunk(segment.start) && inAChunk(segment.end))
                << segment.start << " - " << segment.end << ": " << segment.text;
            for (const auto& word : segment.words.value_or(std::vector<vocalith::WordTiming>{}))
                EXPECT_TRUE(inAChunk(word.start) && inAChunk(word.end))
                    << word.start << " - " << word.end << ": " << word.word;
        }
    }
    EXPECT_EQ(windows, 1);

    // Against each stretch decoded on its own by the engine.
    const auto engine =
        vocalithEngineFactory()(vocalith::VocalithConfig{.modelFolder = variant().string()}, {});
    std::string alone;
    for (const auto& range :
         {std::pair<std::size_t, std::size_t>{0, 10 * kRate}, {20 * kRate, audio.samples.size()}}) {
        const std::vector<float> stretch(audio.samples.begin() + static_cast<std::ptrdiff_t>(range.first),
                                         audio.samples.begin() + static_cast<std::ptrdiff_t>(range.second));
        for (const auto& result :
             engine->transcribe(stretch, WhisperTranscriptionService::decodingOptions("en"), {}))
            alone += result->text() + " ";
    }
    // Both miss the dropped chunk's words. Alone, the engine may end a stretch's window early and
    // drop a later voice that the joined stretches hear, so the joined transcript is held to at most
    // a tenth of the engine's words more errors against what was said, not to the engine's words.
    const auto joinedErrors = wordErrors(audio.text, joined);
    const auto aloneErrors = wordErrors(audio.text, alone);
    EXPECT_LE(static_cast<double>(joinedErrors.errors),
              static_cast<double>(aloneErrors.errors) +
                  0.1 * static_cast<double>(wordErrors(alone, alone).words))
        << "joined: " << joined << "\nalone: " << alone;
}

// With a compression limit no text can meet, every pass counts as a loop: each window is decoded at
// every temperature and none of the loops reaches the result.
TEST_F(ChunkEdgesModelTest, ADecodingThatLoopsIsRefusedAtEveryTemperature) {
    const Meeting audio = meeting();
    const auto engine =
        vocalith::Vocalith::create(vocalith::VocalithConfig{.modelFolder = variant().string()});
    auto options = WhisperTranscriptionService::decodingOptions("en");
    options.compressionRatioThreshold = 0.01f;
    options.firstTokenLogProbThreshold = std::nullopt;
    options.logProbThreshold = std::nullopt;
    options.sampleLength = 32; // a few words show the loop as well as a whole window
    const std::vector<float> first(audio.samples.begin(), audio.samples.begin() + 10 * kRate);
    const auto results = engine->transcribe(first, options);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->text(), "");
    EXPECT_TRUE(results[0]->segments().empty());
    EXPECT_EQ(results[0]->timings().totalDecodingFallbacks, 3) << "three passes decoded again, then refused";
}

} // namespace
} // namespace velnote
