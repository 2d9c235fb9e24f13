// The stream recogniser on the real base model with the language left to detection, fed recorded
// speech straight, as the analysis of a channel gets it: every final text is collected.

#include "engine/speech/audio/AudioProcessor.h"
#include "speech/live/StreamSpeechRecognizer.h"
#include "support/ConvertedBaseModel.h"

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>

namespace velnote {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kRate = 16000;

class StreamRecognizerLanguageModelTest : public vocalith::testing::ConvertedBaseModelTest {
  protected:
    void start() {
        analysis_ =
            recognizer_.start(platform::kDetectedLanguageLocale,
                              {.onResult =
                                   [this](platform::SpeechRecognitionResult result) {
                                       record([&] {
                                           if (result.isFinal) {
                                               finals_ += result.text + " ";
                                               ++finalCount_;
                                           }
                                       });
                                   },
                               .onError = [this](platform::SpeechAnalysisFailure,
                                                 const std::string& why) { record([&] { failure_ = why; }); },
                               .onEnd = [this] { record([&] { ended_ = true; }); }});
    }
    // Changes what was heard under the lock and wakes the waits.
    void record(const std::function<void()>& change) {
        std::lock_guard lock(mutex_);
        change();
        changed_.notify_all();
    }
    // `seconds` of a faint noise floor, with `speech` at `gain` after it.
    void feed(double seconds, const vocalith::testing::Recording* speech = nullptr, float gain = 1) {
        std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
        for (float& sample : samples) {
            noise_ = noise_ * 1664525u + 1013904223u;
            sample = (static_cast<float>(noise_ >> 8) / 16777216.0f - 0.5f) * 0.0006f;
        }
        if (speech) {
            for (const float sample : vocalith::AudioProcessor::loadAudioAsFloatArray(speech->path.string()))
                samples.push_back(sample * gain);
            said_ += speech->transcript + " ";
        }
        for (std::size_t at = 0; at < samples.size(); at += 1600)
            analysis_->feed(
                {samples.begin() + static_cast<std::ptrdiff_t>(at),
                 samples.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1600, samples.size()))});
    }
    // Feeds the noise floor as a capture would, a tenth of a second at a time, until `done` holds
    // (a channel's audio never stops while it records: a pause is heard as it goes on).
    template <class Condition> bool feedUntil(Condition done) {
        const auto deadline = std::chrono::steady_clock::now() + 3min;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::unique_lock lock(mutex_);
                if (changed_.wait_for(lock, 100ms, [&] { return done() || failure_; }))
                    return !failure_;
            }
            feed(0.1);
        }
        return false;
    }
    template <class Condition> bool waitFor(Condition done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10min, [&] { return done() || failure_; });
    }

    ModelExecutionScheduler scheduler_;
    StreamSpeechRecognizer recognizer_{
        {.modelFolder = [] { return std::optional(variant()); }, .scheduler = &scheduler_, .threads = 4}};
    std::unique_ptr<platform::SpeechAnalysis> analysis_;
    std::uint32_t noise_ = 1;
    std::string said_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string finals_;
    int finalCount_ = 0;
    std::optional<std::string> failure_;
    bool ended_ = false;
};

// A sentence at a microphone's full level settles the language; then a pause, and two passages at
// the level of a quiet voice far from it (about -48 dBFS), each opening on a pause. Every word
// comes back, in English: no window is dropped for its unsure first word or told it is silent by
// a prompt cache made against silence, and no window of pause and faint voice takes the passes to
// another language.
TEST_F(StreamRecognizerLanguageModelTest, QuietSpeechAfterAPauseComesBackInTheLanguageHeard) {
    const auto passages = vocalith::testing::librivoxRecordings();
    start();
    feed(0.5, &passages.at(2), 0.5f);
    ASSERT_TRUE(feedUntil([&] { return finalCount_ > 0; })) << failure_.value_or("");
    feed(2.0, &passages.at(0), 0.06f);
    feed(1.0, &passages.at(1), 0.06f);
    // The passes bring the quiet speech while the audio goes on, not the finish's last pass.
    const bool heard =
        feedUntil([&] { return vocalith::testing::wordErrors(said_, finals_).rate() <= 0.15; });
    analysis_->finish();
    ASSERT_TRUE(waitFor([&] { return ended_; })) << failure_.value_or("");

    std::lock_guard lock(mutex_);
    EXPECT_TRUE(heard);
    EXPECT_FALSE(failure_) << *failure_;
    const auto errors = vocalith::testing::wordErrors(said_, finals_);
    std::printf("said:  %s\nheard: %s\n(WER %.3f)\n", said_.c_str(), finals_.c_str(), errors.rate());
    EXPECT_LE(errors.rate(), 0.15) << finals_;
    for (const unsigned char c : finals_)
        EXPECT_LT(c, 0x80) << "not English: " << finals_;
}

} // namespace
} // namespace velnote
