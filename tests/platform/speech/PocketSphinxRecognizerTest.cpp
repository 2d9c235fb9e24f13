#include "platform/speech/PocketSphinxRecognizer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <span>

namespace velnote::platform {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kTestData = "/usr/share/pocketsphinx/test/data";

// 16 kHz mono 16-bit raw samples as floats.
std::vector<float> readRaw(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<float> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t value = 0;
        std::memcpy(&value, bytes.data() + 2 * i, 2);
        samples[i] = static_cast<float>(value) / 32768.0f;
    }
    return samples;
}

// The recording's 10 ms frames that carry its voice, joined without the pauses between them: speech
// the decoder hears as one utterance for as long as it is repeated.
std::vector<float> withoutPauses(const std::vector<float>& samples) {
    std::vector<float> voiced;
    for (std::size_t at = 0; at + 160 <= samples.size(); at += 160) {
        const auto frame = std::span(samples).subspan(at, 160);
        double energy = 0;
        for (const float sample : frame)
            energy += sample * sample;
        if (energy / 160 > 1e-4)
            voiced.insert(voiced.end(), frame.begin(), frame.end());
    }
    return voiced;
}

void feedInBuffers(SpeechAnalysis& analysis, const std::vector<float>& samples) {
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
        analysis.feed({samples.begin() + static_cast<std::ptrdiff_t>(at),
                       samples.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1600, samples.size()))});
    }
}

struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SpeechRecognitionResult> results;
    std::vector<std::string> errors;
    bool ended = false;

    SpeechAnalysisCallbacks callbacks() {
        return {.onResult =
                    [this](SpeechRecognitionResult result) {
                        std::lock_guard lock(mutex);
                        results.push_back(std::move(result));
                    },
                .onError =
                    [this](SpeechAnalysisFailure, std::string description) {
                        std::lock_guard lock(mutex);
                        errors.push_back(std::move(description));
                    },
                .onEnd =
                    [this] {
                        std::lock_guard lock(mutex);
                        ended = true;
                        changed.notify_all();
                    }};
    }
    // A bound against a hang only: decoding takes what the machine gives it.
    bool waitForEnd(std::chrono::seconds bound = 60s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, bound, [this] { return ended; });
    }
};

TEST(PocketSphinxRecognizerTest, OnlyTheInstalledEnglishModelHasAFormat) {
    PocketSphinxRecognizer recognizer(PocketSphinxRecognizer::installedModels());
    EXPECT_EQ(recognizer.bestAvailableAudioFormat("en-US"), (AudioFormat{16000, 1}));
    EXPECT_EQ(recognizer.bestAvailableAudioFormat("en_US"), (AudioFormat{16000, 1}));
    EXPECT_EQ(recognizer.bestAvailableAudioFormat("en"), (AudioFormat{16000, 1}));
    EXPECT_EQ(recognizer.bestAvailableAudioFormat("en-GB"), std::nullopt);
    EXPECT_EQ(recognizer.bestAvailableAudioFormat("ja-JP"), std::nullopt);
    EXPECT_EQ(recognizer.bestAvailableAudioFormat(""), std::nullopt);
    EXPECT_TRUE(PocketSphinxRecognizer::installedModels("/nonexistent").empty());
}

TEST(PocketSphinxRecognizerTest, LocaleNames) {
    EXPECT_EQ(canonicalLocaleIdentifier("en_US.UTF-8"), "en-US");
    EXPECT_EQ(canonicalLocaleIdentifier("zh-tw"), "zh-TW");
    EXPECT_EQ(languageDisplayName("ja-JP"), "日本語");
    EXPECT_EQ(languageDisplayName("fr-FR"), "français");
    EXPECT_EQ(languageDisplayName("xx-YY"), "xx-YY");
}

TEST(PocketSphinxRecognizerTest, RecordedSpeechGivesInterimTextsThenTheFinalText) {
    PocketSphinxRecognizer recognizer(PocketSphinxRecognizer::installedModels());
    Recorder recorder;
    auto analysis = recognizer.start("en-US", recorder.callbacks());
    const auto samples = readRaw(kTestData / "goforward.raw");
    ASSERT_FALSE(samples.empty());
    feedInBuffers(*analysis, samples);
    analysis->finish();
    ASSERT_TRUE(recorder.waitForEnd());

    std::lock_guard lock(recorder.mutex);
    EXPECT_TRUE(recorder.errors.empty());
    ASSERT_FALSE(recorder.results.empty());
    EXPECT_FALSE(recorder.results.front().isFinal);
    std::string finals;
    for (const auto& result : recorder.results) {
        if (result.isFinal) {
            finals += result.text + " ";
        }
    }
    EXPECT_NE(finals.find("forward"), std::string::npos) << finals;
    EXPECT_TRUE(recorder.results.back().isFinal);
}

// Music or a talker who never pauses for the decoder: its utterance would hold every frame of the
// recording, each interim text all of it, and end only at the recording's stop.
TEST(PocketSphinxRecognizerTest, SpeechWithoutAPauseIsCutIntoUtterancesOfItsOwn) {
    PocketSphinxRecognizer recognizer(PocketSphinxRecognizer::installedModels());
    Recorder recorder;
    auto analysis = recognizer.start("en-US", recorder.callbacks());
    const auto voiced = withoutPauses(readRaw(kTestData / "goforward.raw"));
    ASSERT_GT(voiced.size(), 16000u);
    std::vector<float> talk;
    while (talk.size() < 40 * 16000)
        talk.insert(talk.end(), voiced.begin(), voiced.end());
    feedInBuffers(*analysis, talk);
    analysis->finish();
    // 40 s of speech take the sanitizer build about 15 s to decode on an idle machine, and several
    // times that with every processor busy.
    ASSERT_TRUE(recorder.waitForEnd(600s));

    std::lock_guard lock(recorder.mutex);
    EXPECT_TRUE(recorder.errors.empty());
    const auto finals = std::count_if(recorder.results.begin(), recorder.results.end(),
                                      [](const SpeechRecognitionResult& result) { return result.isFinal; });
    EXPECT_GE(finals, 3) << "40 s of speech without a pause, cut every 15 s, and the rest at the end";
}

TEST(PocketSphinxRecognizerTest, AMissingModelFailsToStartAndStillEnds) {
    PocketSphinxRecognizer recognizer({{.localeIdentifier = "en-US",
                                        .acousticModel = "/nonexistent/hmm",
                                        .languageModel = "/nonexistent/lm",
                                        .dictionary = "/nonexistent/dict"}});
    Recorder recorder;
    auto analysis = recognizer.start("en-US", recorder.callbacks());
    analysis->feed(std::vector<float>(1600, 0.0f));
    analysis->finish();
    ASSERT_TRUE(recorder.waitForEnd());
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.errors.size(), 1u);
    EXPECT_TRUE(recorder.results.empty());
}

TEST(PocketSphinxRecognizerTest, ACancelledAnalysisReportsNothingMore) {
    PocketSphinxRecognizer recognizer(PocketSphinxRecognizer::installedModels());
    Recorder recorder;
    auto analysis = recognizer.start("en-US", recorder.callbacks());
    analysis->feed(readRaw(kTestData / "goforward.raw"));
    analysis->cancel();
    const auto seen = [&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.results.size();
    }();
    analysis->finish();
    analysis.reset(); // joins the thread
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.results.size(), seen);
    EXPECT_FALSE(recorder.ended);
}

} // namespace
} // namespace velnote::platform
