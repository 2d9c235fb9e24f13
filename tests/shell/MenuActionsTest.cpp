#include "shell/MenuActions.h"

#include "platform/concurrency/SerialExecutor.h"
#include "platform/fs/Files.h"
#include "session/keychain/KeychainError.h"
#include "state/support/AppStateFixture.h"
#include "support/QueuedExecutor.h"
#include "support/ShellFakes.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace velnote {
namespace {
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class MenuActionsTest : public testing::AppStateFixture {
  protected:
    MenuActions& actions() {
        if (!actions_) {
            state().setErrorAlertPresenter(alerts_);
            actions_ = std::make_unique<MenuActions>(MenuActions::Dependencies{
                .appState = &state(),
                .recorder = &recorder_,
                .windows = &windows_,
                .configForNewRecording = [this] { return config_; },
                .apiKeyPresent =
                    [this](SummaryProvider provider) {
                        calls_.add("key " + std::string(rawValue(provider)));
                        askedOn_ = std::this_thread::get_id();
                        if (keyringLocked_ && apiKeyAccount(provider))
                            throw KeychainReadError(std::string(*apiKeyAccount(provider)),
                                                    {.message = "locked", .locked = true});
                        return !apiKeyAccount(provider) || keys_.contains(provider); // as the keyring check
                    },
                .keyring = keyring_,
                .workingSessionsDir = [this] { return workingDir_; },
                .savedSessionsDir =
                    [this] {
                        return ResolvedDirectory{dir_ / "Saved", [this] { calls_.add("release saved"); }};
                    },
                .openFolder =
                    [this](const fs::path& folder) {
                        calls_.add("open " + folder.filename().string());
                        return true;
                    },
            });
        }
        return *actions_;
    }

    // The toggle with the keyring answering at once.
    void toggle() {
        actions().toggleRecording();
        queue_.runAll();
    }

    testing::Calls calls_;
    testing::FakeRecorder recorder_{calls_};
    ShellWindows windows_ = testing::fakeWindows(calls_);
    std::shared_ptr<testing::HeldAlerts> alerts_ = std::make_shared<testing::HeldAlerts>();
    SessionConfig config_;
    std::set<SummaryProvider> keys_;
    bool keyringLocked_ = false;
    std::thread::id askedOn_;
    testing::QueuedExecutor queue_; // the keyring's executor and the main thread, run by the test
    KeyringCalls keyring_{.keyring = &queue_, .main = &queue_};
    fs::path workingDir_ = dir_ / "WorkingSessions";
    std::unique_ptr<MenuActions> actions_;
};

// The key is stored: the preferences would show its field empty and have the user type it again.
TEST_F(MenuActionsTest, AKeyInALockedKeyringStopsTheStartWithThatMessageAndNoPreferences) {
    config_.summary.provider = "openai";
    keyringLocked_ = true;

    toggle();

    EXPECT_EQ(calls_.take(), Lines{"key openai"});
    const std::string message = "The stored API key (openAIAPIKey) could not be read: the keyring is locked. "
                                "Unlock the keyring and try again.";
    ASSERT_EQ(alerts_->alerts.size(), 1u);
    EXPECT_EQ(alerts_->alerts[0].message, message);
    EXPECT_EQ(state().recordingState(), RecordingState::idle());
}

// A keyring waiting for its unlock prompt held the tray, the recording panel and every window
// until the user answered it.
TEST_F(MenuActionsTest, TheKeysAreAskedOffTheMainThreadAndTheStartFollowsTheAnswerOnIt) {
    config_.summary.provider = "openai";
    keys_ = {SummaryProvider::openAI};
    auto keyringThread = std::make_unique<platform::SerialExecutor>();
    keyring_ = {.keyring = keyringThread.get(), .main = &main_};

    actions().toggleRecording();
    keyringThread.reset(); // waits for the check

    EXPECT_NE(askedOn_, std::this_thread::get_id());
    EXPECT_EQ(calls_.take(), Lines{"key openai"});
    main_.runPending();
    EXPECT_EQ(calls_.take(), Lines{"start recording"});
}

TEST_F(MenuActionsTest, WhileTheKeyringHasNotAnsweredTheToggleStartsNothingMore) {
    config_.summary.provider = "openai";
    keys_ = {SummaryProvider::openAI};

    actions().toggleRecording();
    actions().toggleRecording(); // a second click, or the shortcut
    EXPECT_TRUE(calls_.take().empty());
    EXPECT_EQ(state().recordingState(), RecordingState::idle());
    EXPECT_EQ(queue_.size(), 1u);

    queue_.runAll();
    EXPECT_EQ(calls_.take(), (Lines{"key openai", "start recording"}));

    // A recording started meanwhile by other means (the microphone's detection) is not doubled.
    state().setRecordingState(RecordingState::idle());
    actions().toggleRecording();
    state().setRecordingState(RecordingState::recording());
    queue_.runAll();
    EXPECT_EQ(calls_.take(), Lines{"key openai"});
    state().setRecordingState(RecordingState::idle());

    // Answered, the toggle asks again; gone before the answer, nothing starts.
    actions().toggleRecording();
    actions_.reset();
    queue_.runAll();
    EXPECT_EQ(calls_.take(), Lines{"key openai"});
}

// Without an API provider nothing waits for the keyring.
TEST_F(MenuActionsTest, AConfigurationWithoutAnAPIProviderStartsAtOnce) {
    config_.summary.provider = "local";
    config_.liveSummary.provider = "openai"; // live summary off

    actions().toggleRecording();

    EXPECT_EQ(calls_.take(), Lines{"start recording"});
    EXPECT_EQ(queue_.size(), 0u);
}

TEST_F(MenuActionsTest, AMissingAPIKeyStopsTheStartWithAMessageAndOpensThePreferences) {
    struct Case {
        const char* name;
        std::string summaryProvider;
        bool liveEnabled;
        std::string liveProvider;
        std::set<SummaryProvider> keys;
        Lines calls;                           // besides the start or the preferences
        std::optional<std::string> labelShown; // none: the recording starts
    };
    const Case cases[] = {
        {"summary provider without key", "openai", false, "", {}, {"key openai"}, "OpenAI API"},
        {"live summary provider without key",
         "local",
         true,
         "gemini",
         {},
         {"key local", "key gemini"},
         "Gemini API"},
        {"summary checked first", "claude_api", true, "openrouter", {}, {"key claude_api"}, "Claude API"},
        {"live summary off: its provider is not consulted", "local", false, "gemini", {}, {}, {}},
        {"empty and unknown providers pass", "", true, "somebody_else", {}, {}, {}},
        {"keys present",
         "copilot_api",
         true,
         "openai",
         {SummaryProvider::githubCopilotAPI, SummaryProvider::openAI},
         {"key copilot_api", "key openai"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config_.summary.provider = c.summaryProvider;
        config_.liveSummary.enabled = c.liveEnabled;
        config_.liveSummary.provider = c.liveProvider;
        keys_ = c.keys;
        alerts_->alerts.clear();

        toggle();

        Lines expected = c.calls;
        expected.push_back(c.labelShown ? "show preferences" : "start recording");
        EXPECT_EQ(calls_.take(), expected);
        if (c.labelShown) {
            const std::string message =
                "API key for " + *c.labelShown + " is not configured. Please set it in Preferences.";
            ASSERT_EQ(alerts_->alerts.size(), 1u);
            EXPECT_EQ(alerts_->alerts[0].message, message);
            EXPECT_EQ(state().statusMessage(), message);
            EXPECT_EQ(state().recordingState(), RecordingState::idle()); // not fatal
        } else {
            EXPECT_TRUE(alerts_->alerts.empty());
        }
    }
}

TEST_F(MenuActionsTest, TheToggleStopsARecordingAndDoesNothingWhileTheStateMoves) {
    struct Case {
        RecordingState state;
        Lines calls;
    };
    for (const Case& c :
         {Case{RecordingState::recording(), {"stop recording"}}, Case{RecordingState::starting(), {}},
          Case{RecordingState::stopping(), {}}, Case{RecordingState::error("no disk"), {}}}) {
        state().setRecordingState(c.state);
        actions().toggleRecording();
        EXPECT_EQ(calls_.take(), c.calls) << c.state.menuTitle();
    }
}

TEST_F(MenuActionsTest, WindowItemsShowTheirWindows) {
    actions().openPreferences();
    actions().openUserDictionary();
    actions().openHallucinationFilter();
    actions().openModelManagement();
    actions().openSessionMonitor();
    actions().openAbout();
    EXPECT_EQ(calls_.take(), (Lines{"show preferences", "show user dictionary", "show hallucination filter",
                                    "show model management", "show session monitor", "show about"}));
}

TEST_F(MenuActionsTest, FolderItemsCreateAndOpenTheFolderOrSayTheyCouldNot) {
    actions().openWorkingSessionsFolder();
    actions().openSavedSessionsFolder();
    EXPECT_EQ(calls_.take(), (Lines{"open WorkingSessions", "open Saved", "release saved"}));
    EXPECT_TRUE(fs::is_directory(workingDir_));
    EXPECT_TRUE(fs::is_directory(dir_ / "Saved"));
    EXPECT_EQ(state().statusMessage(), "Idle"); // untouched

    // A file where the folder should be.
    workingDir_ = dir_ / "blocked" / "WorkingSessions";
    platform::writeFileAtomically(dir_ / "blocked", "x");
    actions().openWorkingSessionsFolder();
    EXPECT_TRUE(calls_.take().empty());
    EXPECT_EQ(state().statusMessage(), "Could not open folder");
}

} // namespace
} // namespace velnote
