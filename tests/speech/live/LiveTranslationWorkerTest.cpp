#include "speech/live/LiveTranslationWorker.h"

#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/fs/Files.h"
#include "platform/settings/SettingsStore.h"
#include "speech/live/AppleTranslationError.h"
#include "state/AppState.h"
#include "support/TempDir.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace velnote {
namespace {

using namespace std::chrono_literals;

// Translates every line to "T(<line>)" and records each request's text. While `holding`, a line
// waits for its caller's stop instead and fails; while `paused`, it waits until resumed.
class RecordingFactory final : public platform::TranslationSessionFactory {
  public:
    class Session final : public platform::TranslationSession {
      public:
        Session(RecordingFactory& owner, std::string source, std::string target)
            : owner_(owner), source_(std::move(source)), target_(std::move(target)) {}
        void prepareTranslation() override {
            if (owner_.withoutTranslator) {
                throw AppleTranslationError::unsupportedLanguagePair(source_, target_);
            }
        }
        std::string translate(const std::string& line, std::stop_token stop) override {
            std::unique_lock lock(owner_.mutex);
            if (owner_.holding) {
                owner_.held = true;
                owner_.changed.notify_all();
                // Bounded, so that a test whose stop never comes still ends.
                owner_.changed.wait_for(lock, stop, 30s, [] { return false; });
                owner_.sawStop = stop.stop_requested();
                throw platform::TranslationSessionError("stopped");
            }
            if (owner_.paused) {
                owner_.held = true;
                owner_.changed.notify_all();
                owner_.changed.wait_for(lock, 30s, [this] { return !owner_.paused; });
            }
            if (owner_.failing) {
                throw platform::TranslationSessionError("offline");
            }
            return "T(" + line + ")";
        }

      private:
        RecordingFactory& owner_;
        std::string source_;
        std::string target_;
    };
    std::unique_ptr<platform::TranslationSession> makeSession(const std::string& source,
                                                              const std::string& target) override {
        return std::make_unique<Session>(*this, source, target);
    }
    void resume() {
        std::lock_guard lock(mutex);
        paused = false;
        changed.notify_all();
    }
    void waitUntilHeld() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return held; });
    }
    std::mutex mutex;
    std::condition_variable_any changed;
    bool failing = false;
    bool withoutTranslator = false; // no pair has a translator (no local model)
    bool holding = false;
    bool paused = false;
    bool held = false;
    bool sawStop = false;
};

class LiveTranslationWorkerTest : public ::testing::Test {
  protected:
    LiveTranslationWorkerTest() { main_.runPending(); }
    ~LiveTranslationWorkerTest() override { main_.runPending(); }

    // Moves the clock and runs what came due until the main thread has nothing left to do (a
    // translation comes back from the service's thread).
    void advance(platform::Clock::Duration by) {
        clock_.advance(by);
        settle();
    }
    void settle() {
        for (int round = 0; round < 3; ++round) {
            main_.runPending();
            service_.invalidateSessions().get(); // every translation queued before has answered
            main_.runPending();
        }
    }
    std::string file(const std::string& code) {
        worker_.fileWritesDone().get();
        return platform::readFileIfPresent(dir_ / ("transcript.live." + code + ".txt")).value_or("(none)");
    }
    std::size_t requests() const { return requests_; }

    testing::TempDir dir_;
    std::optional<std::filesystem::path> activeDir_ = dir_.path();
    platform::ManualClock clock_;
    platform::TimerScheduler timers_{clock_};
    platform::MainDispatcher main_;
    std::shared_ptr<RecordingFactory> factory_ = std::make_shared<RecordingFactory>();
    AppleTranslationService service_{factory_, [] { return std::optional<std::string>("en"); }};
    TranslationWorkerState state_{.sourceLines = {},
                                  .outputLanguage = "en",
                                  .inputLanguage = "ja",
                                  .sourceFrom = 0,
                                  .linesMark = std::nullopt};
    std::string pending_;
    std::size_t requests_ = 0;
    LiveTranslationWorker worker_{{.translator = &service_,
                                   .clock = &clock_,
                                   .timers = &timers_,
                                   .main = &main_,
                                   .snapshot = [this](std::optional<TranscriptLinesMark>) { return state_; },
                                   .pendingText = [this] { return pending_; },
                                   .recentLines = nullptr,
                                   .activeSessionDir = [this] { return activeDir_; },
                                   .onChange =
                                       [this] {
                                           if (worker_.liveTranscriptTranslationPending()) {
                                               ++requests_;
                                           }
                                       }}};
};

TEST_F(LiveTranslationWorkerTest, TheSameInputAndOutputLanguageNeverTranslates) {
    state_ = {.sourceLines = {"こんにちは"},
              .outputLanguage = "ja",
              .inputLanguage = "ja",
              .sourceFrom = 0,
              .linesMark = std::nullopt};
    worker_.setDisplayInOutputLanguage(true);
    advance(2s);
    advance(10s);
    worker_.stopTranslationWorker();
    settle();
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(worker_.translatedLiveTranscript(), "");
}

TEST_F(LiveTranslationWorkerTest, NewLinesAreTranslatedAloneAndMergedAfterALineBreak) {
    state_.sourceLines = {"一", "二"};
    worker_.setDisplayInOutputLanguage(true);
    advance(1s);
    EXPECT_EQ(requests(), 0u);
    advance(1s); // the first attempt comes 2 s after the start
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(worker_.translatedLiveTranscript(), "T(一)\nT(二)");

    state_.sourceLines.push_back("三");
    advance(2s); // polled, but 5 s have not passed since the first attempt
    EXPECT_EQ(requests(), 1u);
    advance(3s);
    EXPECT_EQ(requests(), 2u);
    EXPECT_EQ(worker_.translatedLiveTranscript(), "T(一)\nT(二)\nT(三)");
    EXPECT_EQ(file("en"), "T(一)\nT(二)\nT(三)");

    // Another output language translates everything again into a file of its own.
    state_.outputLanguage = "FR";
    advance(2s);
    advance(5s);
    EXPECT_EQ(worker_.translatedLiveTranscript(), "T(一)\nT(二)\nT(三)");
    EXPECT_EQ(file("fr"), "T(一)\nT(二)\nT(三)");
    EXPECT_EQ(file("en"), "T(一)\nT(二)\nT(三)");
}

// The transcriber puts the other channel's late line where it was spoken, among lines already
// translated: it is the new one, and no translated line is sent again.
TEST_F(LiveTranslationWorkerTest, ALineInsertedAmongTranslatedOnesIsTheOneTranslated) {
    state_.sourceLines = {"一", "二"};
    worker_.setDisplayInOutputLanguage(true);
    advance(2s);
    state_.sourceLines = {"一", "間", "二", "三"};
    advance(2s);
    advance(3s);
    EXPECT_EQ(worker_.translatedLiveTranscript(), "T(一)\nT(二)\nT(間)\nT(三)");
    EXPECT_EQ(file("en"), "T(一)\nT(二)\nT(間)\nT(三)");

    // A line said again is a line of its own.
    state_.sourceLines = {"一", "間", "一", "二", "三"};
    advance(5s);
    EXPECT_EQ(file("en"), "T(一)\nT(二)\nT(間)\nT(三)\nT(一)");
}

TEST_F(LiveTranslationWorkerTest, APairWithoutTranslatorSaysWhatEnablesItKeepsTheLinesAndIsNotTriedAgain) {
    state_.sourceLines = {"一"};
    factory_->withoutTranslator = true;
    worker_.setDisplayInOutputLanguage(true);
    advance(2s);
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(worker_.liveTranscriptTranslationError(),
              AppleTranslationError::unsupportedLanguagePair("ja", "en").what());
    EXPECT_TRUE(worker_.translationUnavailable());
    EXPECT_EQ(worker_.displayedLiveTranscriptWindow(), "一");

    state_.sourceLines.push_back("二");
    for (int i = 0; i < 6; ++i)
        advance(5s);
    EXPECT_EQ(requests(), 1u) << "a pair that cannot work is not tried again";
    EXPECT_EQ(worker_.displayedLiveTranscriptWindow(), "一\n二");

    // Other languages are another pair.
    factory_->withoutTranslator = false;
    state_.outputLanguage = "fr";
    advance(2s);
    EXPECT_EQ(requests(), 2u);
    EXPECT_FALSE(worker_.translationUnavailable());
    EXPECT_EQ(worker_.liveTranscriptTranslationError(), std::nullopt);
    EXPECT_EQ(worker_.displayedLiveTranscriptWindow(), "T(一)\nT(二)");
    worker_.stopTranslationWorker();
    settle();
    EXPECT_EQ(file("en"), "(none)");
}

TEST_F(LiveTranslationWorkerTest, AFailureIsShownAndTheSameLinesAreTriedAgain) {
    state_.sourceLines = {"一"};
    factory_->failing = true;
    worker_.startTranslationWorker();
    advance(2s);
    EXPECT_EQ(worker_.liveTranscriptTranslationError(), "Translation failed: offline");
    EXPECT_FALSE(worker_.liveTranscriptTranslationPending());
    factory_->failing = false;
    advance(2s);
    advance(3s);
    EXPECT_EQ(worker_.liveTranscriptTranslationError(), std::nullopt);
    EXPECT_EQ(worker_.translatedLiveTranscript(), "T(一)");
}

TEST_F(LiveTranslationWorkerTest, StopFlushesAndAStartContinuesFromThePersistedContext) {
    state_.sourceLines = {"一"};
    worker_.startTranslationWorker();
    advance(2s);
    state_.sourceLines.push_back("二");
    worker_.stopTranslationWorker(); // the flush does not wait for the 5 s spacing
    settle();
    EXPECT_FALSE(worker_.isRunning());
    EXPECT_EQ(worker_.translatedLiveTranscript(), "T(一)\nT(二)");
    state_.sourceLines.push_back("三");
    worker_.startTranslationWorker();
    advance(2s);
    EXPECT_EQ(worker_.translatedLiveTranscript(), "T(一)\nT(二)\nT(三)");
    EXPECT_EQ(file("en"), "T(一)\nT(二)\nT(三)");
}

TEST_F(LiveTranslationWorkerTest, AStopWithNothingRunningTranslatesNothing) {
    state_.sourceLines = {"一", "二"};
    worker_.recordingStateChanged(false); // the display in the output language was never on
    worker_.viewDisappeared();
    settle();
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(worker_.translatedLiveTranscript(), "");
}

TEST_F(LiveTranslationWorkerTest, TheStopFlushTakesTheLanguagesTheRecordingHadAsItStopped) {
    state_ = {.sourceLines = {"hello"},
              .outputLanguage = "en",
              .inputLanguage = "en",
              .sourceFrom = 0,
              .linesMark = std::nullopt};
    worker_.startTranslationWorker();
    advance(2s);
    state_.inputLanguage.reset(); // the recording's configuration ends before the panel stops
    worker_.stopTranslationWorker();
    settle();
    worker_.viewDisappeared(); // a second stop flushes with the same languages
    settle();
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(worker_.liveTranscriptTranslationError(), std::nullopt);
}

TEST_F(LiveTranslationWorkerTest, AStopEndsTheLoopsTranslationInFlightAndTheFlushTakesItsLines) {
    state_.sourceLines = {"一"};
    factory_->holding = true;
    worker_.setDisplayInOutputLanguage(true);
    clock_.advance(2s);
    main_.runPending(); // the first attempt: its line now waits in the session
    factory_->waitUntilHeld();
    {
        std::lock_guard lock(factory_->mutex);
        factory_->holding = false;
    }

    worker_.stopTranslationWorker();
    settle();
    EXPECT_EQ(file("en"), "T(一)");
    std::lock_guard lock(factory_->mutex);
    EXPECT_TRUE(factory_->sawStop);
}

TEST_F(LiveTranslationWorkerTest, ALoopStartedWhileTheStopFlushRunsDoesNotTranslateItsLinesAgain) {
    state_.sourceLines = {"一"};
    worker_.setDisplayInOutputLanguage(true);
    advance(2s);
    state_.sourceLines.push_back("二");
    factory_->paused = true;
    worker_.setDisplayInOutputLanguage(false);
    main_.runPending(); // the flush: its line now waits in the session
    factory_->waitUntilHeld();
    worker_.setDisplayInOutputLanguage(true); // the panel's switch turned off and on again
    clock_.advance(2s);
    main_.runPending();
    factory_->resume();
    settle();
    advance(5s);
    EXPECT_EQ(file("en"), "T(一)\nT(二)");
    EXPECT_EQ(worker_.translatedLiveTranscript(), "T(一)\nT(二)");
}

TEST_F(LiveTranslationWorkerTest, TheStopFlushWritesToTheFolderOfTheRecordingThatStopped) {
    state_.sourceLines = {"一"};
    worker_.setDisplayInOutputLanguage(true);
    advance(2s);
    state_.sourceLines.push_back("二");
    factory_->paused = true;
    worker_.recordingStateChanged(false);
    main_.runPending(); // the flush: its line now waits in the session
    factory_->waitUntilHeld();
    testing::TempDir next;
    activeDir_ = next.path(); // the next recording has started by the time the flush answers
    factory_->resume();
    settle();
    EXPECT_EQ(file("en"), "T(一)\nT(二)");
    EXPECT_FALSE(std::filesystem::exists(next / "transcript.live.en.txt"));
}

TEST_F(LiveTranslationWorkerTest, ANewRecordingStartsWithoutTheLastOnesContext) {
    worker_.setDisplayInOutputLanguage(true);
    state_.sourceLines = {"一", "二"};
    advance(2s);
    worker_.recordingStateChanged(false);
    settle();
    // The next recording's three lines are all new, not a continuation after the last two.
    state_.sourceLines = {"新1", "新2", "新3"};
    worker_.recordingStateChanged(true);
    EXPECT_EQ(worker_.translatedLiveTranscript(), "");
    advance(2s);
    EXPECT_EQ(worker_.translatedLiveTranscript(), "T(新1)\nT(新2)\nT(新3)");
}

// Each look of the worker took all the live lines, every 2 s while it translated, tens of thousands
// of them after hours. It takes the lines that changed since the lines it translated, late lines
// among them included, and translates what it did when it took all of them.
TEST_F(LiveTranslationWorkerTest, ALookTakesOnlyTheLinesChangedSinceTheTranslatedOnes) {
    platform::SettingsStore settings(dir_ / "settings.json");
    AppState live({.settings = &settings, .clock = &clock_, .mainDispatcher = &main_});
    SessionConfig config;
    config.outputLanguage = "en";
    config.transcription.language = "ja";
    live.beginActiveSession(dir_.path(), config);
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i)
        lines.push_back("line " + std::to_string(i));
    live.updateLiveTranscriptLines(lines);

    testing::TempDir wholeDir;
    std::size_t linesTaken = 0;
    const auto worker = [&](const std::filesystem::path& folder, bool followed) {
        return std::make_unique<LiveTranslationWorker>(LiveTranslationWorkerDependencies{
            .translator = &service_,
            .clock = &clock_,
            .timers = &timers_,
            .main = &main_,
            .snapshot =
                [&live, &linesTaken, followed](std::optional<TranscriptLinesMark> since) {
                    if (!followed) { // every line at each look, as before
                        TranslationWorkerState read = translationWorkerState(live);
                        read.linesMark.reset();
                        return read;
                    }
                    TranslationWorkerState read = translationWorkerState(live, since);
                    linesTaken += read.sourceLines.size();
                    return read;
                },
            .pendingText = [] { return std::string(); },
            .recentLines = nullptr,
            .activeSessionDir = [folder] { return std::optional(folder); },
            .onChange = nullptr});
    };
    const auto followed = worker(dir_.path(), true);
    const auto whole = worker(wholeDir.path(), false);
    followed->setDisplayInOutputLanguage(true);
    whole->setDisplayInOutputLanguage(true);
    advance(2s);
    ASSERT_EQ(followed->translatedLiveTranscript().substr(0, 10), "T(line 0)\n");

    linesTaken = 0;
    for (int i = 100; i < 140; ++i) {
        // Most lines come last; every fourth comes late, before the last two.
        const std::size_t at = i % 4 == 0 ? live.transcriptLinesBuffer().latest.size() - 2 : 140;
        live.insertLiveTranscriptLine(at, "line " + std::to_string(i));
        advance(2s);
    }
    advance(5s);
    EXPECT_LT(linesTaken, 100u) << "less than one look at every line took";

    // Lines handed in whole (found out of step) are all taken again, and one older than all.
    live.insertLiveTranscriptLine(0, "line -1");
    std::vector<std::string> all = live.transcriptLinesBuffer().latest;
    all.push_back("line 140");
    live.updateLiveTranscriptLines(all);
    advance(5s);
    followed->setDisplayInOutputLanguage(false);
    whole->setDisplayInOutputLanguage(false);
    settle();
    EXPECT_EQ(followed->translatedLiveTranscript(), whole->translatedLiveTranscript());
    followed->fileWritesDone().get();
    whole->fileWritesDone().get();
    const std::string written = file("en");
    EXPECT_EQ(written, platform::readFileIfPresent(wholeDir / "transcript.live.en.txt").value_or("(none)"));
    EXPECT_NE(written.find("T(line 139)"), std::string::npos);
    EXPECT_NE(written.find("T(line -1)"), std::string::npos);
    EXPECT_NE(written.find("T(line 140)"), std::string::npos);
}

TEST_F(LiveTranslationWorkerTest, TheAccumulatedTranslationIsCutByBytes) {
    state_.sourceLines = {std::string(10500 - 3, 'a')}; // "T(" + ... + ")" is 10,500 characters
    worker_.startTranslationWorker();
    advance(2s);
    EXPECT_EQ(worker_.translatedLiveTranscript().size(), 10000u);
    EXPECT_EQ(worker_.translatedLiveTranscript().back(), ')');

    std::string japanese;
    for (int i = 0; i < 3997; ++i) {
        japanese += "語";
    }
    state_.outputLanguage = "de";
    state_.sourceLines = {japanese};
    advance(5s);
    EXPECT_EQ(worker_.translatedLiveTranscript(), "T(" + japanese + ")"); // 4,000 characters stay whole
}

// An unset input language is automatic, as "auto" is: the live transcript detects it, and the
// translation's source is guessed from the text.
TEST(LiveTranslationStateTest, AnUnsetInputLanguageIsAutomatic) {
    const struct {
        std::optional<std::string> chosen;
        std::optional<std::string> expected;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"auto", "auto"},
        {"fr", "fr"},
        {"ja", "ja"},
    };
    testing::TempDir dir;
    platform::SettingsStore settings(dir / "settings.json");
    AppState state({.settings = &settings});
    EXPECT_EQ(translationWorkerState(state).inputLanguage, std::nullopt); // no recording
    for (const auto& c : cases) {
        SessionConfig config;
        config.outputLanguage = "en";
        config.transcription.language = c.chosen;
        state.beginActiveSession(dir.path(), config);
        EXPECT_EQ(translationWorkerState(state).inputLanguage, c.expected) << c.chosen.value_or("(unset)");
        state.endActiveSession();
    }
}

TEST(LiveTranslationStateTest, TheOutputLanguageIsTheOneTheSummaryIsWrittenIn) {
    const struct {
        std::string chosen;
        std::string expected;
    } cases[] = {{"", "ja"}, {"JA", "ja"}, {" en ", "en"}, {"zh-TW", "zh-tw"}, {"xx\x1b", "ja"}};
    testing::TempDir dir;
    platform::SettingsStore settings(dir / "settings.json");
    AppState state({.settings = &settings});
    for (const auto& c : cases) {
        SessionConfig config;
        config.outputLanguage = c.chosen;
        config.transcription.language = "ja";
        state.beginActiveSession(dir.path(), config);
        EXPECT_EQ(translationWorkerState(state).outputLanguage, c.expected) << c.chosen;
        state.endActiveSession();
    }
}

TEST(LiveTranslationDisplayTest, TailCuts) {
    std::string lines;
    for (int i = 1; i <= 130; ++i) {
        lines += (i > 1 ? "\n" : "") + std::to_string(i);
    }
    const std::string shown = LiveTranslationWorker::tailDisplayText(lines, 120, 12000);
    EXPECT_EQ(shown.rfind("...\n11\n12\n", 0), 0u) << shown.substr(0, 20);
    EXPECT_EQ(shown.substr(shown.size() - 4), "\n130");

    const std::string longLine(15000, 'x');
    EXPECT_EQ(LiveTranslationWorker::tailDisplayText(longLine, 120, 12000),
              "...\n" + std::string(12000, 'x'));
    EXPECT_EQ(LiveTranslationWorker::trimTailResult(longLine, 12000), std::string(12000, 'x'));
    EXPECT_EQ(LiveTranslationWorker::trimTailResult("abc\ndef", 5), "def");
    EXPECT_EQ(LiveTranslationWorker::trimTailResult("abc", 5), "abc");
    EXPECT_EQ(LiveTranslationWorker::tailDisplayText("", 120, 12000), "");

    EXPECT_EQ(LiveTranslationWorker::normalizedLanguageCodeForFile("zh-TW"), "zh-tw");
    EXPECT_EQ(LiveTranslationWorker::normalizedLanguageCodeForFile("en US"), "enus");
    EXPECT_EQ(LiveTranslationWorker::normalizedLanguageCodeForFile("   "), "");
    EXPECT_EQ(LiveTranslationWorker::normalizedLanguageCodeForFile("../x"), "x");
}

TEST_F(LiveTranslationWorkerTest, TheUntranslatedDisplayShowsTheLastLinesAndTheInterimText) {
    for (int i = 1; i <= 130; ++i) {
        state_.sourceLines.push_back(std::to_string(i));
    }
    pending_ = "[02:00] speaking";
    const std::string shown = worker_.displayedLiveTranscriptWindow();
    EXPECT_EQ(shown.rfind("...\n11\n", 0), 0u);
    EXPECT_EQ(shown.substr(shown.size() - 20), "130\n[02:00] speaking");

    state_.sourceLines = {std::string(15000, 'x')};
    pending_.clear();
    EXPECT_EQ(worker_.displayedLiveTranscriptWindow(), std::string(12000, 'x'));
    worker_.setDisplayInOutputLanguage(true);
    EXPECT_EQ(worker_.displayedLiveTranscriptWindow(), "");
    worker_.setDisplayInOutputLanguage(false);
}

} // namespace
} // namespace velnote
