#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/fs/Files.h"
#include "platform/logging/Logger.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "speech/live/LiveSpeechRecognizer.h"
#include "speech/live/RealtimeTranscriptionActor.h"
#include "speech/live/StreamSpeechRecognizer.h"
#include "state/AppState.h"
#include "support/CraftedVariant.h"
#include "support/TempDir.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <gtest/gtest.h>
#include <numbers>
#include <regex>
#include <thread>

namespace velnote {
namespace {

using namespace std::chrono_literals;

// Tone bursts between pauses of a breath, as speech comes: the voice checks measure each buffer
// against the quietest of the recent ones, so every burst is voice.
std::vector<float> speech(int seconds) {
    std::vector<float> samples;
    for (int second = 0; second < seconds; ++second) {
        samples.insert(samples.end(), 4800, 0.0f);
        for (int i = 0; i < 11200; ++i) {
            samples.push_back(0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 300 * i / 16000.0)));
        }
    }
    return samples;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// The live transcription on the speech engine's stream transcriber, with the crafted variant: its
// decoder says "Hello world." once in every window of 30 s, whatever it hears.
class RealtimeTranscriptionStreamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new testing::TempDir;
        vocalith::testing::CraftedVariant{}.write(variant());
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::filesystem::path variant() { return *folder_ / "crafted"; }

    RealtimeTranscriptionStreamTest() { platform::MainDispatcher::shared().runPending(); }

    // As a capture in real time: the actor's clock moves on with the audio.
    void feed(const std::vector<float>& samples) {
        for (std::size_t at = 0; at < samples.size(); at += 1600) {
            const std::size_t count = std::min<std::size_t>(1600, samples.size() - at);
            clock_.advance(std::chrono::microseconds(count * 1000000 / 16000));
            actor_.yieldMicBuffer(std::span(samples).subspan(at, count), {16000, 1});
            actor_.lines().get(); // as a capture in real time: the queue of 32 never overflows
        }
    }
    // Runs the main thread's jobs until `done` holds (the passes run on their own threads). The
    // limit only ends a test that hangs: a busy machine takes minutes over the twenty windows.
    template <class Condition> bool waitFor(Condition done) {
        const auto deadline = std::chrono::steady_clock::now() + 20min;
        while (std::chrono::steady_clock::now() < deadline) {
            actor_.lines().get();
            platform::MainDispatcher::shared().runPending();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::string committed() {
        std::string text;
        for (const auto& line : actor_.lines().get()) {
            text += line + "\n";
        }
        return text;
    }
    std::string file() const {
        return platform::readFileIfPresent(dir_ / "transcript.live.txt").value_or("(none)");
    }
    AppState& app() { return AppState::shared(); }

    static inline testing::TempDir* folder_ = nullptr;
    testing::TempDir dir_;
    ModelExecutionScheduler scheduler_;
    platform::ManualClock clock_; // the actor's; the passes run on the system clock
    platform::TimerScheduler timers_{clock_};
    std::atomic<std::uint64_t> availableMemory_{std::uint64_t{64} << 30};
    std::shared_ptr<StreamSpeechRecognizer> stream_ =
        std::make_shared<StreamSpeechRecognizer>(StreamRecognizerOptions{
            .modelFolder = [] { return std::optional(variant()); },
            .scheduler = &scheduler_,
            .availableMemory = [this] { return std::optional<std::uint64_t>(availableMemory_); }});
    RealtimeTranscriptionActor actor_{{.recognizer = std::make_shared<LiveSpeechRecognizer>(
                                           std::make_shared<platform::PocketSphinxRecognizer>(
                                               platform::PocketSphinxRecognizer::installedModels()),
                                           stream_, [] { return false; }),
                                       .authorizer = std::make_shared<platform::SystemSpeechAuthorizer>(),
                                       .clock = &clock_,
                                       .timers = &timers_,
                                       .currentLocale = [] { return std::string("en-US"); },
                                       .speechModel = [] { return std::string("base"); }}};
};

TEST_F(RealtimeTranscriptionStreamTest, JapaneseSpeechShowsInterimTextThenCommitsFinalLines) {
    actor_.startSession(dir_.path(), "ja").get();
    platform::MainDispatcher::shared().runPending();
    EXPECT_FALSE(app().liveTranscriptError().has_value());

    // A pass's text is the interim text.
    feed(speech(3));
    ASSERT_TRUE(waitFor([&] {
        return app().liveTranscriptPendingText().find("Hello world.") != std::string::npos;
    })) << app().liveTranscriptPendingText();
    EXPECT_TRUE(actor_.lines().get().empty());

    // Speech without a phrase's pause is cut at its last breath before 15 s: the span before the
    // cut is committed, the newest stays interim.
    feed(speech(33));
    ASSERT_TRUE(waitFor([&] { return occurrences(committed(), "Hello world.") >= 1; })) << committed();
    for (const auto& line : actor_.lines().get()) {
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[00:\d\d\] Hello world\.( Hello world\.)*)")))
            << line;
    }

    actor_.stopSession().get();
    EXPECT_EQ(file().rfind(committed(), 0), 0u) << file();
}

// A model that needs more memory than the system can give is not loaded: the live transcript says
// why. Once memory is freed, the channel set up again after its recovery wait loads it, and its
// text replaces the message.
TEST_F(RealtimeTranscriptionStreamTest, AModelTooLargeForTheFreeMemoryIsShownUntilItFits) {
    availableMemory_ = 100 << 20;
    actor_.startSession(dir_.path(), "ja").get();
    feed(speech(3));
    ASSERT_TRUE(waitFor([&] {
        return app().liveTranscriptError() ||
               app().liveTranscriptPendingText().find("Hello world.") != std::string::npos;
    }));
    const std::string message = app().liveTranscriptError().value_or("(none)");
    EXPECT_TRUE(message.starts_with("The speech model \"crafted\" needs about ")) << message;
    EXPECT_NE(message.find(" MB of memory, and 100 MB are free. "), std::string::npos) << message;

    availableMemory_ = std::uint64_t{64} << 30;
    feed(speech(7));
    ASSERT_TRUE(waitFor([&] {
        return app().liveTranscriptPendingText().find("Hello world.") != std::string::npos;
    })) << app().liveTranscriptPendingText();
    EXPECT_FALSE(app().liveTranscriptError().has_value());
    actor_.stopSession().get();
}

TEST_F(RealtimeTranscriptionStreamTest, APauseAfterTheSpeechMakesItsInterimTextAFinalLine) {
    actor_.startSession(dir_.path(), "ja").get();
    feed(speech(3));
    ASSERT_TRUE(waitFor([&] {
        return app().liveTranscriptPendingText().find("Hello world.") != std::string::npos;
    })) << app().liveTranscriptPendingText();
    EXPECT_TRUE(actor_.lines().get().empty());

    // A second of silence, and no more speech: the line does not wait for the next sentence.
    feed(std::vector<float>(16000, 0.0f));
    ASSERT_TRUE(waitFor([&] { return occurrences(committed(), "Hello world.") == 1; })) << committed();
    // The line reaches the file on the file's own queue, a moment after it is committed.
    EXPECT_TRUE(waitFor([&] { return file() == committed(); })) << file();
    actor_.stopSession().get();
    EXPECT_EQ(occurrences(file(), "Hello world."), 1u) << file();
}

TEST_F(RealtimeTranscriptionStreamTest, AStopTranscribesTheAudioHeardWhileARecordingHeldTheSlot) {
    // A recorded session's transcription holds the model slot while the audio comes: no pass runs.
    const auto holder = scheduler_.reserveSlot(ModelExecutionPriority::whisper).get();
    actor_.startSession(dir_.path(), "ja").get();
    feed(speech(4));
    scheduler_.releaseSlot(holder).get();
    actor_.stopSession().get();
    EXPECT_EQ(occurrences(file(), "Hello world."), 1u) << file();
}

TEST_F(RealtimeTranscriptionStreamTest, AStopTranscribesTheLastAudioWhileATranslationHoldsTheSlot) {
    // A line of the live translation holds the slot through the speech and the stop.
    const auto translation = scheduler_.reserveSlot(ModelExecutionPriority::localSummary).get();
    actor_.startSession(dir_.path(), "ja").get();
    feed(speech(4));
    auto stopped = std::async(std::launch::async, [&] { actor_.stopSession().get(); });
    // The line ends at its next token, once asked to give way.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!translation.yieldRequested.stop_requested() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(translation.yieldRequested.stop_requested());
    scheduler_.releaseSlot(translation).get();
    stopped.get();
    EXPECT_EQ(occurrences(file(), "Hello world."), 1u) << file();
}

TEST_F(RealtimeTranscriptionStreamTest, PassesFarBehindTheSpeechLoseNoneOfItAndStampItWhenHeard) {
    // The slot stays held while more than the store's limit of speech comes and for minutes after.
    const auto holder = scheduler_.reserveSlot(ModelExecutionPriority::whisper).get();
    actor_.startSession(dir_.path(), "ja").get();
    feed(speech(130));
    clock_.advance(5min);
    scheduler_.releaseSlot(holder).get();

    // The speech has no pause of a phrase: it is cut at its last breath before 15 s, every 14.1 s,
    // and the decoder says its segment once for each of those nine spans; the stop transcribes the
    // 3.1 s after the last cut.
    ASSERT_TRUE(waitFor([&] { return occurrences(committed(), "Hello world.") >= 9; })) << committed();
    actor_.stopSession().get();
    EXPECT_EQ(occurrences(file(), "Hello world."), 10u) << file();
    EXPECT_EQ(file(), committed());
    std::string last = "[00:00]";
    for (const auto& line : actor_.lines().get()) {
        const std::string stamp = line.substr(0, 7);
        EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\[0[0-2]:\d\d\])"))) << line;
        EXPECT_LE(last, stamp) << line;
        last = stamp;
    }
    EXPECT_GE(last, "[01:48]") << file();
}

TEST_F(RealtimeTranscriptionStreamTest, AChannelTenMinutesBehindLeavesOnlyTheOlderAudioOut) {
    platform::LogCapture log;
    const auto holder = scheduler_.reserveSlot(ModelExecutionPriority::whisper).get();
    actor_.startSession(dir_.path(), "ja").get();
    feed(speech(660));
    // The store is cut back while the slot stays taken, not kept whole until a pass gets it.
    ASSERT_TRUE(waitFor([&] { return log.contains(" s are left out"); }));
    scheduler_.releaseSlot(holder).get();

    // The newest ten minutes are cut into spans of 14.1 s, one line each; the stop transcribes
    // what the passes have not reached.
    ASSERT_TRUE(waitFor([&] { return occurrences(committed(), "Hello world.") >= 10; })) << committed();
    actor_.stopSession().get();
    EXPECT_TRUE(log.contains("realtime: live transcription is ")) << file();
    EXPECT_TRUE(log.contains(" s are left out")) << file();
    EXPECT_GE(actor_.lines().get().back().substr(0, 7), "[10:38]") << file();
}

TEST_F(RealtimeTranscriptionStreamTest, AFinishOrACancelEndsWhileAnotherHolderKeepsTheSlot) {
    const auto holder = scheduler_.reserveSlot(ModelExecutionPriority::whisper).get();
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "finish");
        auto end = std::make_shared<std::promise<void>>();
        auto analysis =
            stream_->start("ja-JP", {.onResult = [](platform::SpeechRecognitionResult) {},
                                     .onError = [](platform::SpeechAnalysisFailure, std::string) {},
                                     .onEnd = [end] { end->set_value(); }});
        analysis->feed(speech(4));
        // Returns once the analysis' thread has ended: a cancel reports no end, a finish does.
        auto stopped = std::async(std::launch::async, [&] {
            if (cancel) {
                analysis.reset();
            } else {
                analysis->finish();
                end->get_future().wait();
            }
        });
        const bool ended = stopped.wait_for(60s) == std::future_status::ready;
        EXPECT_TRUE(ended);
        if (!ended) {
            scheduler_.releaseSlot(holder).get(); // lets the waiting pass through
        }
        stopped.wait();
    }
    scheduler_.releaseSlot(holder).get();
}

TEST_F(RealtimeTranscriptionStreamTest, AnUnsetLanguageIsDetectedOnTheSpeechModel) {
    platform::LogCapture log;
    actor_.startSession(dir_.path(), std::nullopt).get();
    feed(speech(3));
    ASSERT_TRUE(waitFor([&] {
        return app().liveTranscriptPendingText().find("Hello world.") != std::string::npos;
    })) << app().liveTranscriptPendingText();
    EXPECT_TRUE(log.contains("realtime: channel mic setup complete locale=und requested=nil effective=auto"));
    actor_.stopSession().get();
    EXPECT_TRUE(stream_->bestAvailableAudioFormat(platform::kDetectedLanguageLocale));
}

TEST_F(RealtimeTranscriptionStreamTest, WithoutTheModelOnDiskNoLanguageHasAModel) {
    StreamSpeechRecognizer missing(
        StreamRecognizerOptions{.modelFolder = [] { return std::optional<std::filesystem::path>(); }});
    EXPECT_FALSE(missing.bestAvailableAudioFormat("ja-JP"));
    EXPECT_TRUE(stream_->bestAvailableAudioFormat("ja-JP"));
    EXPECT_TRUE(stream_->bestAvailableAudioFormat("zh-TW"));
    EXPECT_FALSE(stream_->bestAvailableAudioFormat("tlh-QO")); // a language the engine does not know
}

} // namespace
} // namespace velnote
