// The stream recogniser on the real base model, fed recorded telephone prompts a tenth of a
// second at a time on a clock of the test's own: the clock moves on only while the analysis waits
// for it, so every pass sees the same audio in every run, however long the passes take.

#include "engine/speech/audio/AudioProcessor.h"
#include "platform/concurrency/ManualClock.h"
#include "speech/live/StreamSpeechRecognizer.h"
#include "support/ConvertedBaseModel.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace velnote {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kTenth = 1600;

using StreamRecognizerPaceModelTest = vocalith::testing::ConvertedBaseModelTest;

// The prompts of more than a word in name order with half a second of silence after each, until
// `seconds` are there.
std::vector<float> joinedPrompts(double seconds, std::string& said) {
    std::vector<float> samples;
    for (const auto& prompt : vocalith::testing::promptRecordings()) {
        if (vocalith::testing::comparableWords(prompt.transcript).size() < 2)
            continue;
        const auto speech = vocalith::AudioProcessor::loadAudioAsFloatArray(prompt.path.string());
        samples.insert(samples.end(), speech.begin(), speech.end());
        samples.insert(samples.end(), 8000, 0.0f);
        said += prompt.transcript + " ";
        if (static_cast<double>(samples.size()) >= seconds * 16000)
            break;
    }
    return samples;
}

// Until the analysis waits for a moment still to come: it has done all it can with what it has.
bool waitsForTheClock(const platform::ManualClock& clock) {
    const auto deadline = std::chrono::steady_clock::now() + 5min;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto next = clock.nextWait();
        if (next && *next > clock.now())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Prompts spoken one after the other with short pauses: the final text cut at the pauses holds
// their words, none lost or doubled at a cut.
TEST_F(StreamRecognizerPaceModelTest, PromptsFedAtTheirOwnPaceComeBackWhole) {
    std::string said;
    const std::vector<float> samples = joinedPrompts(60, said);
    platform::ManualClock clock;
    ModelExecutionScheduler scheduler;
    StreamSpeechRecognizer recognizer({.modelFolder = [] { return std::optional(variant()); },
                                       .scheduler = &scheduler,
                                       .threads = 4,
                                       .clock = &clock});
    std::mutex mutex;
    std::condition_variable changed;
    std::string finals;
    std::optional<std::string> failure;
    bool ended = false;
    const auto record = [&](const std::function<void()>& change) {
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    };
    auto analysis =
        recognizer.start("en-US", {.onResult =
                                       [&](platform::SpeechRecognitionResult result) {
                                           if (result.isFinal)
                                               record([&] { finals += result.text + "\n"; });
                                       },
                                   .onError = [&](platform::SpeechAnalysisFailure,
                                                  const std::string& why) { record([&] { failure = why; }); },
                                   .onEnd = [&] { record([&] { ended = true; }); }});
    for (std::size_t at = 0; at < samples.size(); at += kTenth) {
        ASSERT_TRUE(waitsForTheClock(clock)) << "at " << static_cast<double>(at) / 16000 << " s";
        analysis->feed(
            {samples.begin() + static_cast<std::ptrdiff_t>(at),
             samples.begin() + static_cast<std::ptrdiff_t>(std::min(at + kTenth, samples.size()))});
        clock.advance(100ms);
    }
    analysis->finish();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10min, [&] { return ended; }));

    EXPECT_FALSE(failure) << *failure;
    const auto errors = vocalith::testing::wordErrors(said, finals);
    std::printf("said:  %s\nheard:\n%s(WER %.3f)\n", said.c_str(), finals.c_str(), errors.rate());
    // The base model mishears a few of these words however the audio is cut (about 6 %); words
    // lost or doubled at a cut come on top.
    EXPECT_LE(errors.rate(), 0.08) << finals;
}

} // namespace
} // namespace velnote
