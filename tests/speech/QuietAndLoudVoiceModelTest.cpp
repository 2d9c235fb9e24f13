// Two voices taking turns as a session's mix holds them: a quiet one from the microphone (about
// -48 dBFS, well under the silence cutter's level) and a loud one from the system audio. The
// recording is transcribed through the on-device service as the application does (mixed chunks,
// language detected), and every sentence must come back once and in its place.

#include "engine/speech/Vocalith.h"
#include "engine/speech/audio/AudioProcessor.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/TimerScheduler.h"
#include "platform/ml/convert/ModelConverter.h"
#include "processing/modelslot/ModelExecutionScheduler.h"
#include "speech/ondevice/VocalithEngine.h"
#include "speech/ondevice/WhisperTranscriptionService.h"
#include "support/SpeechCorpus.h"
#include "support/TempDir.h"
#include "support/TestAudio.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using vocalith::testing::dependencyCache;

constexpr std::size_t kSampleRate = 16000;

struct Turn {
    double at;     // seconds from the start
    fs::path file; // a recording of the speech cache
    float gain;
    std::string text;
};

struct TurnTakingRecording {
    std::vector<float> samples;
    std::string text;
};

// The read passages at the microphone's level and the card games at the system audio's, at the
// times they were played in a session whose transcript lost its first twenty seconds; a faint
// noise floor under all of it.
TurnTakingRecording turnTakingRecording() {
    const auto librivox = vocalith::testing::librivoxRecordings();
    const fs::path cards = dependencyCache() / "speech/cards";
    const char* cardTexts[] = {"ten of clubs", "four queen of clubs", "seven of clubs", "five five",
                               "eight of spades four of clubs seven of hearts"};
    const double passageTimes[] = {5.0, 14.0, 20.0, 28.0, 36.7};
    // The microphone's level rises as its echo canceller settles.
    const float passageGains[] = {0.06f, 0.05f, 0.1f, 0.5f, 0.5f};
    const double cardTimes[] = {12.6, 17.7, 26.0, 34.6, 40.5};
    std::vector<Turn> turns;
    for (std::size_t i = 0; i < 5; ++i) {
        turns.push_back({passageTimes[i], librivox.at(i).path, passageGains[i], librivox.at(i).transcript});
        char name[16];
        std::snprintf(name, sizeof name, "00%zu.wav", i + 1);
        turns.push_back({cardTimes[i], cards / name, 0.5f, cardTexts[i]});
    }
    std::sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) { return a.at < b.at; });

    TurnTakingRecording recording;
    recording.samples.resize(50 * kSampleRate);
    std::uint32_t noise = 1;
    for (float& sample : recording.samples) {
        noise = noise * 1664525u + 1013904223u;
        sample = (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * 0.0006f;
    }
    for (const auto& turn : turns) {
        const auto speech = vocalith::AudioProcessor::loadAudioAsFloatArray(turn.file.string());
        const auto start = static_cast<std::size_t>(turn.at * kSampleRate);
        for (std::size_t i = 0; i < speech.size() && start + i < recording.samples.size(); ++i)
            recording.samples[start + i] += speech[i] * turn.gain;
        recording.text += turn.text + " ";
    }
    return recording;
}

class QuietAndLoudVoiceModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(weights_ / ".complete") || !vocalith::testing::speechIsFetched())
            GTEST_SKIP() << "the base weights or the recordings are not fetched: run scripts/fetch-models";
        platform::ml::convertModel(weights_, dir_.path() / "hub/models" /
                                                 vocalith::Vocalith::kDefaultModelRepo /
                                                 "openai_whisper-base");
    }

    // The recording as the session's mixed ten-second chunks, through the service in one stretch.
    std::string transcribed(const std::vector<float>& samples) {
        AudioSourceTrack track{.source = "mix", .chunkPaths = {}};
        fs::create_directories(dir_.path() / "session/audio");
        for (std::size_t start = 0, n = 0; start < samples.size(); start += 10 * kSampleRate, ++n) {
            char name[40];
            std::snprintf(name, sizeof name, "mix_m1.0_s1.0_%04zu.wav", n);
            track.chunkPaths.push_back(dir_.path() / "session/audio" / name);
            vocalith::testing::TestAudio::write(
                track.chunkPaths.back(), static_cast<int>(kSampleRate), 1,
                static_cast<std::int64_t>(std::min(10 * kSampleRate, samples.size() - start)),
                [&](std::int64_t frame, int) { return samples[start + static_cast<std::size_t>(frame)]; },
                SF_FORMAT_PCM_16);
        }
        platform::ManualClock clock;
        platform::TimerScheduler timers(clock);
        ModelExecutionScheduler scheduler(clock);
        WhisperTranscriptionService service(
            {.clock = clock,
             .timers = timers,
             .scheduler = scheduler,
             .makeEngine = vocalithEngineFactory(),
             .cache = std::make_shared<const SpeechResultCache>(dir_.path() / "cache"),
             .modelEndpoint = "http://127.0.0.1:1",
             .downloadBase = dir_.path() / "hub",
             .fetchModel = vocalithModelFetcher()});
        const auto output = service.loadWhisperOutput(
            track, "base", std::nullopt, [](std::string_view text) { return std::string(text); }, {});
        std::string text;
        float lastStart = -1;
        for (const auto& result : output.results) {
            for (const auto& segment : result->segments()) {
                EXPECT_GE(segment.start, lastStart) << "lines in recording order: " << segment.text;
                lastStart = segment.start;
                // The model's own marks for what it takes for no speech are not words.
                if (segment.text.find('[') == std::string::npos)
                    text += segment.text + " ";
            }
        }
        return text;
    }

    const fs::path weights_ = dependencyCache() / "models/whisper-base";
    testing::TempDir dir_;
};

TEST_F(QuietAndLoudVoiceModelTest, EverySentenceOfBothVoicesComesBackOnceInOrder) {
    const auto recording = turnTakingRecording();
    const std::string text = transcribed(recording.samples);
    // One word of each sentence the model writes steadily, in the order they were spoken.
    std::vector<std::string> heard;
    for (const auto& word : vocalith::testing::comparableWords(text)) {
        for (const char* marker : {"dashwood", "young", "queen", "unless", "married", "himself", "spades"})
            if (word == marker)
                heard.push_back(word);
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"dashwood", "young", "queen", "unless", "married", "himself",
                                               "spades"}))
        << text;
    // Of the 92 words a lost or repeated sentence costs 2 to 22; the model's own slips ("cloves" for
    // "clubs") about 8.
    EXPECT_LE(vocalith::testing::wordErrors(recording.text, text).rate(), 0.15) << text;
}

} // namespace
} // namespace velnote
