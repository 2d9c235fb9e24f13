#include "speech/live/RealtimeTranscriptionActor.h"

#include "platform/concurrency/CallbackGuard.h"
#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/fs/Files.h"
#include "platform/logging/Logger.h"
#include "session/l10n/L10nCatalog.h"
#include "state/AppState.h"
#include "support/TempDir.h"

#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace velnote {
namespace {

using namespace std::chrono_literals;
using platform::SpeechRecognitionResult;

// An analysis the test drives: results are reported when the test says so. The recogniser keeps
// it, so the test can still look at it after the actor has let its handle go.
class FakeAnalysis {
  public:
    explicit FakeAnalysis(platform::SpeechAnalysisCallbacks callbacks) : callbacks_(std::move(callbacks)) {}
    ~FakeAnalysis() {
        if (finishing_.joinable()) {
            finishing_.join();
        }
    }
    void feed(std::vector<float> samples) { fedSamples += samples.size(); }
    // The last words still in the recogniser come out after finish(), from its own thread.
    void finish() {
        finished = true;
        finishing_ = std::thread([this] {
            if (!finalOnFinish.empty()) {
                result(finalOnFinish, true);
            }
            guard_.run([this] { callbacks_.onEnd(); });
        });
    }
    void result(const std::string& text, bool isFinal, std::optional<double> audioEnd = std::nullopt) {
        guard_.run([&] {
            callbacks_.onResult(
                SpeechRecognitionResult{.text = text, .isFinal = isFinal, .audioEnd = audioEnd});
        });
    }
    // A result that was already on its way when the analysis was cancelled.
    void lateResult(const std::string& text, bool isFinal) {
        callbacks_.onResult(
            SpeechRecognitionResult{.text = text, .isFinal = isFinal, .audioEnd = std::nullopt});
    }
    // Like the real analysis: once cancel() returns, no callback runs.
    void cancel() {
        cancelled = true;
        guard_.revoke();
    }
    void fail() {
        guard_.run([this] { callbacks_.onError(platform::SpeechAnalysisFailure::decoding, "broken"); });
    }

    std::atomic<std::size_t> fedSamples{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> cancelled{false};
    std::string finalOnFinish;
    std::string locale;

  private:
    platform::SpeechAnalysisCallbacks callbacks_;
    platform::CallbackGuard guard_;
    std::thread finishing_;
};

class FakeAnalysisHandle final : public platform::SpeechAnalysis {
  public:
    explicit FakeAnalysisHandle(std::shared_ptr<FakeAnalysis> analysis) : analysis_(std::move(analysis)) {}
    void feed(std::vector<float> samples) override { analysis_->feed(std::move(samples)); }
    void finish() override { analysis_->finish(); }
    void cancel() override { analysis_->cancel(); }

  private:
    std::shared_ptr<FakeAnalysis> analysis_;
};

class FakeRecognizer final : public platform::SpeechRecognizer {
  public:
    std::optional<platform::AudioFormat> bestAvailableAudioFormat(const std::string& locale) override {
        if (locale == "en-US" || (locale == "ja-JP" && japaneseInstalled)) {
            return platform::AudioFormat{16000, 1};
        }
        return std::nullopt;
    }
    std::unique_ptr<platform::SpeechAnalysis> start(const std::string& locale,
                                                    platform::SpeechAnalysisCallbacks callbacks) override {
        auto analysis = std::make_shared<FakeAnalysis>(std::move(callbacks));
        analysis->locale = locale;
        std::lock_guard lock(mutex);
        started.push_back(analysis);
        return std::make_unique<FakeAnalysisHandle>(analysis);
    }
    FakeAnalysis* analysis(std::size_t index) {
        std::lock_guard lock(mutex);
        return index < started.size() ? started[index].get() : nullptr;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return started.size();
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<FakeAnalysis>> started;
    std::atomic<bool> japaneseInstalled{false};
};

class RealtimeTranscriptionActorTest : public ::testing::Test {
  protected:
    RealtimeTranscriptionActorTest() {
        platform::MainDispatcher::shared().runPending(); // this thread is the main thread
    }

    // Lets everything the analyses posted run on the actor, then the main thread's jobs.
    void settle() {
        for (int round = 0; round < 3; ++round) { // jobs that post jobs: a drain posts a set-up
            actor_.lines().get();
        }
        platform::MainDispatcher::shared().runPending();
    }
    void start(std::optional<std::string> language = "en") {
        actor_.startSession(dir_.path(), std::move(language)).get();
        platform::MainDispatcher::shared().runPending();
    }
    void sysBuffer() {
        const std::vector<float> samples(160, 0.1f);
        actor_.yieldSysBuffer(samples, {16000, 1});
        settle();
    }
    std::string file() const {
        return platform::readFileIfPresent(dir_ / "transcript.live.txt").value_or("(none)");
    }
    AppState& app() { return AppState::shared(); }

    testing::TempDir dir_;
    platform::ManualClock clock_;
    platform::TimerScheduler timers_{clock_};
    std::shared_ptr<FakeRecognizer> recognizer_ = std::make_shared<FakeRecognizer>();
    RealtimeTranscriptionActor actor_{{.recognizer = recognizer_,
                                       .authorizer = std::make_shared<platform::SystemSpeechAuthorizer>(),
                                       .clock = &clock_,
                                       .timers = &timers_,
                                       .currentLocale = [] { return std::string("en-US"); },
                                       .speechModel = [] { return std::string("base"); }}};
};

TEST_F(RealtimeTranscriptionActorTest, InterimTextsMakeAThrottledPreviewAndFinalTextsCommitLines) {
    start();
    ASSERT_EQ(recognizer_->count(), 1u); // the microphone is set up at once
    EXPECT_EQ(recognizer_->analysis(0)->locale, "en-US");
    sysBuffer(); // the first system buffer starts that channel's set-up and is dropped
    ASSERT_EQ(recognizer_->count(), 2u);
    EXPECT_EQ(recognizer_->analysis(1)->fedSamples, 0u);
    sysBuffer();
    EXPECT_EQ(recognizer_->analysis(1)->fedSamples, 160u);

    clock_.advance(65s);
    recognizer_->analysis(0)->result("hello", false);
    settle();
    EXPECT_EQ(app().transcriptPendingTextBuffer().latest, "[01:05] hello");
    EXPECT_TRUE(app().transcriptLinesBuffer().latest.empty());

    clock_.advance(300ms);
    recognizer_->analysis(1)->result("world", false);
    settle();
    EXPECT_EQ(app().transcriptPendingTextBuffer().latest, "[01:05] hello / world");

    clock_.advance(100ms); // too soon after the last preview: not shown
    recognizer_->analysis(1)->result("world again", false);
    settle();
    EXPECT_EQ(app().transcriptPendingTextBuffer().latest, "[01:05] hello / world");

    clock_.advance(100ms); // a commit is never throttled
    recognizer_->analysis(0)->result("  hello there\t", true);
    settle();
    EXPECT_EQ(app().transcriptLinesBuffer().latest, std::vector<std::string>{"[01:05] hello there"});
    EXPECT_EQ(app().transcriptPendingTextBuffer().latest, "");
    EXPECT_FALSE(app().transcriptPendingBuffer().latest);

    recognizer_->analysis(0)->result("", true); // an empty final text commits nothing
    clock_.advance(1s);
    recognizer_->analysis(1)->result("second line", true);
    settle();
    EXPECT_EQ(actor_.lines().get(), (std::vector<std::string>{"[01:05] hello there", "[01:06] second line"}));
    actor_.stopSession().get();
    EXPECT_EQ(file(), "[01:05] hello there\n[01:06] second line\n");
}

TEST_F(RealtimeTranscriptionActorTest, AStopCommitsTheLastFinalTextsAndInterimTextsOnce) {
    start();
    sysBuffer();
    clock_.advance(10s);
    recognizer_->analysis(0)->result("first", true);
    settle();
    clock_.advance(120s);
    recognizer_->analysis(0)->finalOnFinish = "still in flight";
    recognizer_->analysis(1)->result("abc", false);
    settle();

    actor_.stopSession().get();
    EXPECT_TRUE(recognizer_->analysis(0)->finished);
    EXPECT_EQ(file(), "[00:10] first\n[02:10] still in flight\n[02:10] abc\n");
    EXPECT_EQ(actor_.lines().get().size(), 3u);
    // Buffers after the stop are dropped.
    const std::vector<float> samples(160, 0.1f);
    actor_.yieldMicBuffer(samples, {16000, 1});
    settle();
    EXPECT_EQ(recognizer_->analysis(0)->fedSamples, 0u);
}

TEST_F(RealtimeTranscriptionActorTest, ARecognizerThatReportsLateHasItsLinesStampedWhenTheSpeechWasHeard) {
    start();
    const std::vector<float> second(16000, 0.1f);
    for (int i = 0; i < 10; ++i) { // the microphone's audio from 00:00 to 00:10
        clock_.advance(1s);
        actor_.yieldMicBuffer(second, {16000, 1});
        settle();
    }
    clock_.advance(3min);
    FakeAnalysis* mic = recognizer_->analysis(0);
    mic->result("spoken early", true, 6.5);
    mic->result("where unknown", true);
    mic->result("past the audio", true, 99);
    mic->result("still open", false, 8.2);
    settle();
    actor_.stopSession().get();
    // In the order spoken, whatever order the results came in.
    EXPECT_EQ(file(),
              "[00:06] spoken early\n[00:08] still open\n[00:10] past the audio\n[03:10] where unknown\n");
}

// The screen gets each new line alone, in its place; where its lines were replaced meanwhile (a new
// recording's start clears them) it gets all of them with the next publication.
TEST_F(RealtimeTranscriptionActorTest, TheScreenGetsEachLineInItsPlaceAndAllAfterAReplacement) {
    app().updateLiveTranscriptLines({"the last recording's"});
    start();
    const std::vector<float> second(16000, 0.1f);
    for (int i = 0; i < 10; ++i) {
        clock_.advance(1s);
        actor_.yieldMicBuffer(second, {16000, 1});
        settle();
    }
    FakeAnalysis* mic = recognizer_->analysis(0);
    for (const double end : {2.5, 5.5, 1.5, 7.5, 0.5}) {
        mic->result("said by " + std::to_string(end), true, end);
        settle();
        EXPECT_EQ(app().transcriptLinesBuffer().latest, actor_.lines().get());
    }
    app().updateLiveTranscriptLines({});
    mic->result("after the clear", true, 8.5);
    settle();
    clock_.advance(1s); // a preview too soon after the commit would not be shown
    mic->result("speaking", false, 9.5);
    settle();
    EXPECT_EQ(app().transcriptLinesBuffer().latest, actor_.lines().get());
    EXPECT_EQ(actor_.lines().get().size(), 6u);
    actor_.stopSession().get();
}

TEST_F(RealtimeTranscriptionActorTest, ControlCharactersAndInvalidUtf8NeverBreakALineOfTheFile) {
    using namespace std::string_literals;
    start();
    recognizer_->analysis(0)->result("one\ntwo\0three\x1b[2J\xff"s, true);
    recognizer_->analysis(0)->result("still\r\nopen"s, false);
    settle();
    EXPECT_EQ(actor_.lines().get(), std::vector<std::string>{"[00:00] one two three [2J\uFFFD"});
    actor_.stopSession().get();
    EXPECT_EQ(file(), "[00:00] one two three [2J\uFFFD\n[00:00] still  open\n");
}

// Records what the live summary is handed, in the order of the calls.
class RecordingSink final : public LiveSummaryTranscriptSink {
  public:
    void setLatestTranscript(std::string transcript) override {
        std::lock_guard lock(mutex);
        transcripts.push_back(std::move(transcript));
    }
    std::mutex mutex;
    std::vector<std::string> transcripts;
};

TEST_F(RealtimeTranscriptionActorTest, TheLiveSummaryGetsEveryCommitInOrder) {
    auto sink = std::make_shared<RecordingSink>();
    actor_.setLiveSummarySink(sink).get();
    start();
    sysBuffer();
    for (int i = 0; i < 50; ++i) {
        recognizer_->analysis(i % 2)->result("line " + std::to_string(i), true);
    }
    settle();
    std::lock_guard lock(sink->mutex);
    ASSERT_EQ(sink->transcripts.size(), 50u);
    EXPECT_EQ(sink->transcripts.front(), "[00:00] line 0");
    EXPECT_EQ(sink->transcripts.back().substr(sink->transcripts.back().size() - 16), "\n[00:00] line 49");
    actor_.stopSession().get();
}

TEST_F(RealtimeTranscriptionActorTest, AStopWithNothingSaidWritesNoFile) {
    start();
    actor_.stopSession().get();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "transcript.live.txt"));
}

TEST_F(RealtimeTranscriptionActorTest, ALanguageChangeDropsInterimTextsAndTheOldAnalysis) {
    start();
    const std::vector<float> samples(160, 0.1f);
    actor_.yieldMicBuffer(samples, {16000, 1}); // gives the microphone a known format
    settle();
    recognizer_->analysis(0)->result("abc", false);
    settle();

    actor_.updateInputLanguage("english").get();
    ASSERT_EQ(recognizer_->count(), 2u); // the microphone again; the system channel stays idle
    EXPECT_TRUE(recognizer_->analysis(0)->cancelled);
    recognizer_->analysis(0)->lateResult("stale", true);
    settle();
    EXPECT_TRUE(actor_.lines().get().empty());

    actor_.stopSession().get();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "transcript.live.txt")); // "abc" was dropped, not committed
}

TEST_F(RealtimeTranscriptionActorTest, EachSetUpLogsTheFormatsItConvertsBetween) {
    platform::LogCapture log;
    start("en");
    const std::vector<float> samples(960, 0.1f);
    actor_.yieldSysBuffer(samples, {48000, 2});
    settle();
    EXPECT_TRUE(
        log.contains("realtime: channel=mic inputFormat=16000 Hz, 1 ch analyzerFormat=16000 Hz, 1 ch"));
    EXPECT_TRUE(
        log.contains("realtime: channel=sys inputFormat=48000 Hz, 2 ch analyzerFormat=16000 Hz, 1 ch"));
    EXPECT_TRUE(
        log.contains("realtime: channel sys setup complete locale=en-US requested=en effective=en-US"));
    actor_.stopSession().get();
}

// A microphone buffer comes every 100 ms: a line for each would fill the journal over a day.
TEST_F(RealtimeTranscriptionActorTest, MicrophoneBuffersAreLoggedWhenTheChannelChangesNotEachTime) {
    const auto count = [](const platform::LogCapture& log, std::string_view text) {
        std::size_t lines = 0;
        for (const auto& record : log.records()) {
            lines += record.message.find(text) != std::string::npos;
        }
        return lines;
    };
    const auto micBuffers = [this](int n) {
        const std::vector<float> samples(1600, 0.1f);
        for (int i = 0; i < n; ++i) {
            actor_.yieldMicBuffer(samples, {16000, 1});
            settle();
        }
    };
    for (const std::string language : {"en", "ja"}) { // a channel set up, one whose set-up keeps failing
        SCOPED_TRACE(language);
        platform::LogCapture log;
        start(language);
        micBuffers(50);
        EXPECT_EQ(count(log, "realtime: appendMicBuffer"), 1u);
        EXPECT_EQ(count(log, "realtime: mic channel setup starting"), language == "en" ? 0u : 1u);
        actor_.stopSession().get();
    }
}

TEST_F(RealtimeTranscriptionActorTest, ALanguageWithoutModelNamesTheModelToGetOnce) {
    platform::LogCapture log;
    start("ja");
    EXPECT_EQ(recognizer_->count(), 0u);
    EXPECT_EQ(app().liveTranscriptError(), "The speech recognition model for \"日本語\" is not available.");
    EXPECT_EQ(app().statusMessage(),
              "Live text in \"日本語\" needs the speech model \"base\" — download it in Model Management");
    app().setStatusMessage("");
    for (int i = 0; i < 20; ++i) {
        sysBuffer(); // every later buffer tries again, and says nothing more
        clock_.advance(100ms);
    }
    EXPECT_EQ(recognizer_->count(), 0u);
    EXPECT_EQ(app().statusMessage(), "");
    std::size_t lines = 0;
    for (const auto& record : log.records()) {
        lines += record.message.find("model unavailable for locale=ja-JP") != std::string::npos;
    }
    EXPECT_EQ(lines, 1u);
    actor_.stopSession().get();

    // A new recording tells it again.
    start("ja");
    EXPECT_EQ(app().statusMessage(),
              "Live text in \"日本語\" needs the speech model \"base\" — download it in Model Management");
    actor_.stopSession().get();
}

// The notice of a missing model hides the live lines: once a channel is set up with a model after
// all, it goes.
TEST_F(RealtimeTranscriptionActorTest, TheMissingModelNoticeGoesOnceTheChannelHasAModel) {
    struct Case {
        const char* what;
        std::function<void()> mend;
    };
    const Case cases[] = {
        {"the model downloaded during the recording", [&] { recognizer_->japaneseInstalled = true; }},
        {"another language chosen", [&] { actor_.updateInputLanguage("en").get(); }},
    };
    for (const Case& c : cases) {
        recognizer_->japaneseInstalled = false;
        start("ja");
        ASSERT_TRUE(app().liveTranscriptError()) << c.what;
        c.mend();
        sysBuffer();
        EXPECT_GT(recognizer_->count(), 0u) << c.what;
        EXPECT_EQ(app().liveTranscriptError(), std::nullopt) << c.what;
        actor_.stopSession().get();
    }
}

// A Japanese interface shows both texts from the catalogue, not the English defaults.
TEST(RealtimeModelUnavailableTexts, TheCatalogueHasThemInJapanese) {
    const auto catalog = L10nCatalog::load(L10nCatalog::locate(), L10nCatalog::Locale::parse("ja_JP.UTF-8"));
    EXPECT_EQ(catalog.localized("L10n.Recording.modelUnavailableDetail", "-", {std::string("日本語")}),
              "「日本語」の音声認識モデルが利用できません。");
    EXPECT_EQ(catalog.localized("L10n.Recording.modelUnavailableStatus", "-",
                                {std::string("日本語"), std::string("base")}),
              "「日本語」のライブ文字起こしには音声モデル「base」が必要です — "
              "「モデル管理」からダウンロードしてください");
}

TEST_F(RealtimeTranscriptionActorTest, AFailedAnalysisKeepsItsInterimTextAndIsRebuiltByTheNextBuffer) {
    start();
    clock_.advance(3s);
    recognizer_->analysis(0)->result("pending words", false);
    recognizer_->analysis(0)->fail();
    settle();
    clock_.advance(4s);
    settle();
    EXPECT_TRUE(actor_.lines().get().empty());
    clock_.advance(1s); // five seconds after the failure
    settle();
    EXPECT_EQ(actor_.lines().get(), std::vector<std::string>{"pending words"});
    EXPECT_TRUE(recognizer_->analysis(0)->cancelled);

    const std::vector<float> samples(160, 0.1f);
    actor_.yieldMicBuffer(samples, {16000, 1});
    settle();
    EXPECT_EQ(recognizer_->count(), 2u);
    actor_.stopSession().get();
    EXPECT_EQ(file(), "pending words\n");
}

TEST_F(RealtimeTranscriptionActorTest, AStopDuringTheRecoveryWaitEndsIt) {
    start();
    recognizer_->analysis(0)->result("pending", false);
    recognizer_->analysis(0)->fail();
    settle();
    actor_.stopSession().get();
    clock_.advance(10s);
    settle();
    EXPECT_EQ(actor_.lines().get(), std::vector<std::string>{"[00:00] pending"});
}

} // namespace
} // namespace velnote
