#include "ui/settings/PreferencesState.h"

#include "platform/concurrency/ManualClock.h"
#include "platform/logging/Logger.h"
#include "platform/text/Whitespace.h"
#include "session/VelnoteLogger.h"
#include "session/support/FakeSecretStore.h"
#include "support/HeapInUse.h"
#include "support/QueuedExecutor.h"
#include "support/TempDir.h"

#include <cstddef>
#include <fstream>
#include <gtest/gtest.h>

namespace velnote {
namespace {

using S = ProviderSetting;

class FakeProbe final : public PermissionProbe {
  public:
    PermissionFlags readImmediate() override {
        ++immediateReads;
        return {.accessibility = true, .screenRecording = false};
    }
    void readSlow(std::function<void(const PermissionFlags&)> completion) override {
        pending.push_back(std::move(completion));
    }

    int immediateReads = 0;
    std::vector<std::function<void(const PermissionFlags&)>> pending;
};

class PreferencesStateTest : public ::testing::Test {
  protected:
    PreferencesEnvironment environment() {
        PreferencesEnvironment made;
        made.defaults = &store;
        made.keychain = KeychainHelper(secrets);
        made.presentError = [this](const std::string& message) { errors.push_back(message); };
        made.applyLaunchAtLogin = [this](bool enabled) { launchAtLogin.push_back(enabled); };
        made.postNotification = [this](const std::string& name) { posted.push_back(name); };
        made.updateForegroundActivityTracking = [this](bool enabled) { tracking.push_back(enabled); };
        made.chooseDirectory = [this] { return chosen; };
        made.permissions = probe;
        made.supportsCLIProviders = supportsCLI;
        made.background = &diskReads;
        made.main = &diskReads;
        made.keyring = &diskReads;
        return made;
    }
    std::unique_ptr<PreferencesState> shown() {
        auto state = std::make_unique<PreferencesState>(environment());
        state->appear();
        return state;
    }

    testing::TempDir dir;
    platform::SettingsStore store{dir.path() / "settings.json"};
    std::shared_ptr<testing::FakeSecretStore> secrets = std::make_shared<testing::FakeSecretStore>();
    std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
    // The models on disk are read there, the keys saved there, and their answers come back there:
    // runAll() does both.
    testing::QueuedExecutor diskReads;
    bool supportsCLI = true;
    std::optional<std::filesystem::path> chosen;
    std::vector<std::string> errors;
    std::vector<bool> launchAtLogin;
    std::vector<std::string> posted;
    std::vector<bool> tracking;
};

TEST_F(PreferencesStateTest, BaseURLsMustBeLowerCaseHttpOrHttpsAndAreStoredTrimmed) {
    struct Case {
        std::string typed;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {.typed = "", .accepted = true},
        {.typed = "  https://api.example.com/v1 \n", .accepted = true},
        {.typed = "http://127.0.0.1:11434", .accepted = true},
        {.typed = "HTTPS://api.example.com", .accepted = false},
        {.typed = "localhost:11434", .accepted = false}, // the host would be the scheme
        {.typed = "ftp://example.com", .accepted = false},
        {.typed = "https://", .accepted = false},
        {.typed = std::string("https://a\0b", 11), .accepted = false},
    };
    for (const Case& c : cases) {
        errors.clear();
        auto state = shown();
        state->providerSettings().setText(S::ollamaBaseURL, c.typed);
        EXPECT_EQ(state->commitDraftsToStorage(), c.accepted) << c.typed;
        if (c.accepted) {
            // An empty field left empty is no change, so nothing is written.
            EXPECT_EQ(store.string("ollamaBaseURL").value_or(""), platform::trimWhitespace(c.typed));
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find("Ollama Server URL"), std::string::npos) << errors[0];
            EXPECT_NE(store.string("ollamaBaseURL"), c.typed);
        }
    }
}

// A key the keyring refuses is told: the user would otherwise find it gone at the next launch.
TEST_F(PreferencesStateTest, AKeyTheKeyringRefusesIsTold) {
    auto state = shown();
    secrets->forcedAdd = platform::SecretWrite{.status = platform::SecretWriteStatus::failed,
                                               .failure = {.status = -5, .message = "denied"}};
    state->providerSettings().setText(S::openAIAPIKey, "sk-new");
    EXPECT_TRUE(state->commitDraftsToStorage()) << "the other settings are kept";
    diskReads.runAll();
    ASSERT_EQ(errors.size(), 1u) << "both drafts saved the key: told once";
    EXPECT_NE(errors[0].find("openAIAPIKey: "), std::string::npos) << errors[0];
}

// A keyring waiting for its unlock prompt, or not answering, held the window's Save, and with it
// the whole application, for as long: the keys are saved on the keyring's own executor, and what
// was saved is noted when the answer comes back.
TEST_F(PreferencesStateTest, SaveLeavesTheKeysToTheKeyringsExecutor) {
    auto state = shown();
    secrets->calls.clear();
    state->providerSettings().setText(S::openAIAPIKey, "sk-new");
    ASSERT_TRUE(state->commitDraftsToStorage());
    EXPECT_TRUE(secrets->calls.empty());

    diskReads.runAll();
    EXPECT_EQ(KeychainHelper(secrets).load("openAIAPIKey"), "sk-new");
    secrets->calls.clear();
    ASSERT_TRUE(state->commitDraftsToStorage());
    diskReads.runAll();
    EXPECT_TRUE(secrets->calls.empty()) << "a key saved is not saved again";
}

// Opening the window waited for the keyring likewise: the keys are read on its executor and reach
// the drafts when the answer comes, but for a key the user typed meanwhile.
TEST_F(PreferencesStateTest, TheKeysAreReadOnTheKeyringsExecutorAndAKeyTypedMeanwhileStays) {
    KeychainHelper(secrets).save("sk-stored", "openAIAPIKey");
    KeychainHelper(secrets).save("cl-stored", "claudeAPIKey");
    secrets->calls.clear();
    auto state = shown();
    EXPECT_TRUE(secrets->calls.empty());
    EXPECT_EQ(state->providerSettings().text(S::openAIAPIKey), "");
    state->liveSummaryProviderSettings().setText(S::claudeAPIKey, "cl-typed");

    diskReads.runAll();
    EXPECT_EQ(state->providerSettings().text(S::openAIAPIKey), "sk-stored");
    EXPECT_EQ(state->liveSummaryProviderSettings().text(S::openAIAPIKey), "sk-stored");
    EXPECT_EQ(state->providerSettings().text(S::claudeAPIKey), "cl-stored");
    EXPECT_EQ(state->liveSummaryProviderSettings().text(S::claudeAPIKey), "cl-typed");
    ASSERT_TRUE(state->commitDraftsToStorage());
    diskReads.runAll();
    EXPECT_EQ(KeychainHelper(secrets).load("claudeAPIKey"), "cl-typed");
    EXPECT_EQ(KeychainHelper(secrets).load("openAIAPIKey"), "sk-stored");
}

TEST_F(PreferencesStateTest, TheLiveSummaryBaseURLsAreNeitherCheckedNorTrimmed) {
    auto state = shown();
    state->liveSummaryProviderSettings().setText(S::geminiBaseURL, " not a url ");
    state->viewModel().liveSummaryProvider.set("gemini");
    EXPECT_TRUE(state->commitDraftsToStorage());
    EXPECT_EQ(store.string("geminiBaseURL"), " not a url ");
}

TEST_F(PreferencesStateTest, ACommandLineToolOnlyTheLiveSummaryUsesNeedsTheSummaryDraftsCommand) {
    auto state = shown();
    state->viewModel().liveSummaryProvider.set("claude_cli");
    state->providerSettings().setText(S::claudeCLICommand, "  ");
    state->liveSummaryProviderSettings().setText(S::claudeCLICommand, "claude");
    EXPECT_FALSE(state->commitDraftsToStorage());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Claude CLI"), std::string::npos);
    EXPECT_FALSE(store.object("summaryProvider").has_value()); // nothing stored
}

TEST_F(PreferencesStateTest, OnlyTheFirstFailingCheckIsShown) {
    auto state = shown();
    state->providerSettings().setText(S::ollamaBaseURL, "localhost:11434");
    state->viewModel().summaryProvider.set("claude_cli");
    state->providerSettings().setText(S::claudeCLICommand, "");
    EXPECT_FALSE(state->commitDraftsToStorage());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Ollama Server URL"), std::string::npos);
}

// A bad stored value the window has no field for used to block every save.
TEST_F(PreferencesStateTest, StoredURLsWithoutAFieldNeverBlockASaveAndAreNamed) {
    store.set("openAIBaseURL", std::string("api.openai.com"));
    store.set("copilotBaseURL", std::string("ftp://x"));
    auto state = shown();
    EXPECT_TRUE(state->commitDraftsToStorage());
    EXPECT_TRUE(errors.empty());
    const std::vector<std::string> problems = state->storedURLProblems();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find("OpenAI Base URL"), std::string::npos);
    EXPECT_NE(problems[0].find("api.openai.com"), std::string::npos);
    EXPECT_NE(problems[1].find("ftp://x"), std::string::npos);
    EXPECT_EQ(store.string("openAIBaseURL"), "api.openai.com"); // left as it was
}

// The transcription service's address has its field (Groq, a server of one's own): it is checked as
// the Ollama server's is, and stored trimmed.
TEST_F(PreferencesStateTest, TheTranscriptionServiceURLIsCheckedAndStoredTrimmed) {
    store.set("transcriptionProviderBaseURL", std::string("ftp://x"));
    auto state = shown();
    EXPECT_TRUE(state->storedURLProblems().empty()) << "it has a field, so it is checked there";
    EXPECT_FALSE(state->commitDraftsToStorage());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Transcription Provider Base URL"), std::string::npos) << errors[0];

    state->viewModel().transcriptionProviderBaseURL.set(" https://api.groq.com/openai/v1\n");
    EXPECT_TRUE(state->commitDraftsToStorage());
    EXPECT_EQ(store.string("transcriptionProviderBaseURL"), "https://api.groq.com/openai/v1");
}

TEST_F(PreferencesStateTest, PathsMustNameAFolderForSessionsAndAFileForModels) {
    const auto file = dir.path() / "model.gguf";
    std::ofstream(file) << "gguf";
    struct Case {
        std::string audioDir;
        std::string modelPath;
        std::string errorPart; // empty: accepted
    };
    const std::vector<Case> cases = {
        {.audioDir = dir.path().string(), .modelPath = file.string(), .errorPart = ""},
        {.audioDir = " " + dir.path().string() + " ", .modelPath = "", .errorPart = ""},
        {.audioDir = (dir.path() / "missing").string(), .modelPath = "", .errorPart = "missing"},
        {.audioDir = file.string(), .modelPath = "", .errorPart = "model.gguf"},
        {.audioDir = "", .modelPath = dir.path().string(), .errorPart = "Local Summary Model"},
        {.audioDir = "", .modelPath = "~/model.gguf", .errorPart = "~/model.gguf"},
    };
    for (const Case& c : cases) {
        errors.clear();
        auto state = shown();
        state->viewModel().audioDir.set(c.audioDir);
        state->providerSettings().setText(S::localSummaryModelPath, c.modelPath);
        EXPECT_EQ(state->validatePaths(), c.errorPart.empty()) << c.audioDir << " " << c.modelPath;
        if (!c.errorPart.empty()) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find(c.errorPart), std::string::npos) << errors[0];
        }
    }
}

TEST_F(PreferencesStateTest, TheSessionsFolderBookmarkFollowsTheDraftPath) {
    const auto folder = dir.path() / "sessions";
    std::filesystem::create_directory(folder);
    chosen = folder;
    auto state = shown();
    state->chooseDraftDirectory();
    ASSERT_TRUE(state->commitDraftsToStorage());
    EXPECT_EQ(store.string("audioDir"), folder.string());
    const auto bookmark = store.data("audioDirBookmark");
    ASSERT_TRUE(bookmark.has_value());

    // Saving again without touching the folder leaves the bookmark alone.
    store.set("audioDirBookmark", platform::SettingsData{1, 2, 3});
    state = shown();
    ASSERT_TRUE(state->commitDraftsToStorage());
    EXPECT_EQ(store.data("audioDirBookmark"), (platform::SettingsData{1, 2, 3}));

    // An emptied path removes the bookmark and stores the empty text.
    state->viewModel().audioDir.set("");
    ASSERT_TRUE(state->commitDraftsToStorage());
    EXPECT_FALSE(store.object("audioDirBookmark").has_value());
    EXPECT_EQ(store.object("audioDir"), platform::SettingsValue(""));
}

TEST_F(PreferencesStateTest, CancelDiscardsAChosenFolder) {
    chosen = dir.path();
    auto state = shown();
    state->chooseDraftDirectory();
    EXPECT_EQ(state->viewModel().audioDir.get(), dir.path().string());
    state->cancel();
    EXPECT_EQ(state->viewModel().audioDir.get(), "");
}

TEST_F(PreferencesStateTest, OnlyChangedSettingsAreAnnouncedInOrder) {
    struct Case {
        std::function<void(AppSettingsViewModel&)> edit;
        std::vector<std::string> posted;
        std::vector<bool> launchAtLogin;
        std::vector<bool> tracking;
    };
    const std::vector<Case> cases = {
        {.edit = [](AppSettingsViewModel&) {}, .posted = {}, .launchAtLogin = {}, .tracking = {}},
        {.edit = [](AppSettingsViewModel& v) { v.nightlyBatchHour.set(3); },
         .posted = {"nightlyBatchSettingsChanged"},
         .launchAtLogin = {},
         .tracking = {}},
        {.edit =
             [](AppSettingsViewModel& v) {
                 v.enableAutoMicDetection.set(false);
                 v.sessionRetentionDays.set(7);
             },
         .posted = {"sessionRetentionSettingsChanged", "micDetectionSettingChanged"},
         .launchAtLogin = {},
         .tracking = {}},
        {.edit =
             [](AppSettingsViewModel& v) {
                 v.launchAtLogin.set(true);
                 v.foregroundActivityTrackingEnabled.set(false);
             },
         .posted = {},
         .launchAtLogin = {true},
         .tracking = {false}},
    };
    for (const Case& c : cases) {
        testing::TempDir fresh;
        platform::SettingsStore freshStore(fresh.path() / "settings.json");
        auto env = environment();
        env.defaults = &freshStore;
        PreferencesState state(env);
        state.appear();
        ASSERT_TRUE(state.commitDraftsToStorage()); // a first save stores what appearing showed
        posted.clear();
        launchAtLogin.clear();
        tracking.clear();
        c.edit(state.viewModel());
        ASSERT_TRUE(state.commitDraftsToStorage());
        EXPECT_EQ(posted, c.posted);
        EXPECT_EQ(launchAtLogin, c.launchAtLogin);
        EXPECT_EQ(tracking, c.tracking);
    }
}

TEST_F(PreferencesStateTest, TheSpeechModelPickerOffersWhatCanBeObtainedAndMarksWhatIsOnDisk) {
    std::set<std::string> onDisk = {"base"};
    auto env = environment();
    env.downloadedSpeechModels = [&onDisk] { return onDisk; };
    PreferencesState state(env);
    state.appear();
    diskReads.runAll();
    const auto choices = state.whisperModelChoices();
    std::vector<std::string> values;
    for (const auto& [label, value] : choices)
        values.push_back(value);
    EXPECT_EQ(values, (std::vector<std::string>{"tiny", "tiny.en", "base", "base.en", "small", "small.en",
                                                "medium", "medium.en", "large-v3"}));
    EXPECT_EQ(choices[2].first, "base (293 MB, on disk)");
    EXPECT_EQ(choices[6].first, "medium (3.06 GB download)");

    onDisk = {"medium"};
    EXPECT_EQ(state.whisperModelChoices()[6].first, "medium (3.06 GB download)")
        << "read when the window appears";
    state.appear();
    diskReads.runAll();
    EXPECT_EQ(state.whisperModelChoices()[6].first, "medium (3.06 GB, on disk)");
    EXPECT_EQ(state.whisperModelChoices()[2].first, "base (293 MB download)");

    store.set("whisperModel", std::string("large-v3-v20240930_626MB")); // no longer obtainable
    state.appear();
    EXPECT_EQ(state.whisperModelChoices().back(),
              (std::pair<std::string, std::string>{"large-v3-v20240930_626MB", "large-v3-v20240930_626MB"}));
    EXPECT_EQ(state.viewModel().whisperModel.get(), "large-v3-v20240930_626MB");
}

// Appearing runs on the window's thread: the model folders are read in the background and shown
// when their answer comes back, unless the window's state is gone by then.
TEST_F(PreferencesStateTest, AppearingReadsNoModelFolderOnTheWindowsThread) {
    int reads = 0;
    auto env = environment();
    env.speakerModelsOnDisk = [&reads] {
        ++reads;
        return false;
    };
    env.downloadedSpeechModels = [&reads] {
        ++reads;
        return std::set<std::string>{"tiny"};
    };
    // Voice Processing used to show ticked while the recording panel, knowing the sound server
    // has no such filter, showed it off.
    env.voiceProcessingAvailable = [&reads] {
        ++reads;
        return false;
    };
    auto state = std::make_unique<PreferencesState>(env);
    diskReads.runAll(); // the keys, read once the state is made
    int changes = 0;
    state->setOnChange([&changes] { ++changes; });
    state->appear();
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(state->speakerModelsOnDisk()) << "what was shown stays until the answer";
    EXPECT_EQ(state->whisperModelChoices()[0].first, "tiny (154 MB)");

    ASSERT_TRUE(diskReads.runAt(0)); // the reading, on the background
    EXPECT_EQ(reads, 3);
    EXPECT_TRUE(state->speakerModelsOnDisk()) << "the answer lands on the window's thread only";
    EXPECT_TRUE(state->voiceProcessingAvailable());
    const int before = changes;
    diskReads.runAll();
    EXPECT_FALSE(state->speakerModelsOnDisk());
    EXPECT_FALSE(state->voiceProcessingAvailable());
    EXPECT_EQ(state->whisperModelChoices()[0].first, "tiny (154 MB, on disk)");
    EXPECT_GT(changes, before) << "the window redraws";

    state->appear();
    state.reset();
    diskReads.runAll(); // an answer for a closed window is dropped
}

TEST_F(PreferencesStateTest, AppearingRepairsWhatTheFormCannotShow) {
    store.set("summaryPromptMode", "Preset");
    store.set("summaryPromptPreset", "poems");
    store.set("summaryProvider", "copilot_cli");
    store.set("liveSummaryProvider", "nonsense");
    auto state = shown();
    EXPECT_EQ(state->viewModel().summaryPromptMode.get(), "preset");
    EXPECT_EQ(state->viewModel().summaryPromptPreset.get(), "minutes");
    EXPECT_EQ(state->viewModel().summaryProvider.get(), "copilot_cli");
    EXPECT_EQ(state->viewModel().liveSummaryProvider.get(), "local");
    EXPECT_EQ(state->viewModel().liveSummaryPrompt.get(), ""); // left alone for an unknown provider

    store.set("liveSummaryProvider", "openai");
    store.set("liveSummaryPrompt", " \n ");
    supportsCLI = false;
    state = shown();
    EXPECT_EQ(state->viewModel().summaryProvider.get(), "local"); // store flavour
    EXPECT_EQ(state->viewModel().liveSummaryPrompt.get(), PromptCatalog::liveSummaryPrompt(false));
    EXPECT_FALSE(store.object("summaryPromptMode") == platform::SettingsValue("preset")); // nothing stored
}

// Save with nothing changed used to write 0 s intervals, a 0 image width and concurrency, and the
// built-in live-summary prompt as if the user had typed it.
TEST_F(PreferencesStateTest, SavingWithoutEditsWritesNoValueTheUserNeverChose) {
    store.set("liveSummaryProvider", "openai");
    auto state = shown();
    EXPECT_EQ(state->viewModel().liveSummaryPrompt.get(), PromptCatalog::liveSummaryPrompt(false));
    ASSERT_TRUE(state->commitDraftsToStorage());
    for (const char* key :
         {"screenshotPollNormal", "screenshotPollVideo", "screenshotSaveMinNormal", "screenshotSaveMinVideo",
          "screenshotEmbedMaxWidth", "remoteChunkConcurrency", "liveSummaryPrompt", "nightlyBatchHour"})
        EXPECT_FALSE(store.object(key).has_value()) << key;

    state->viewModel().liveSummaryPrompt.set("Only the decisions.");
    ASSERT_TRUE(state->commitDraftsToStorage());
    EXPECT_EQ(store.string("liveSummaryPrompt"), "Only the decisions.");
}

// The window reads the provider settings once and lives until the application quits. Its Save
// wrote back every value as read then, undoing a free-only switch set since in the session
// settings window and a key replaced in the keyring, and stored defaults nobody chose
// ("gemini-1.5-flash", the tools' commands).
TEST_F(PreferencesStateTest, SaveWritesOnlyTheProviderSettingsTheUserChanged) {
    KeychainHelper(secrets).save("sk-old", "openAIAPIKey");
    auto state = shown();
    store.set("openRouterFreeOnly", true);
    KeychainHelper(secrets).save("sk-other", "openAIAPIKey");
    state->appear(); // shown again
    state->providerSettings().setText(S::claudeModel, "claude-b");
    ASSERT_TRUE(state->commitDraftsToStorage());
    diskReads.runAll();

    EXPECT_EQ(store.string("claudeModel"), "claude-b");
    EXPECT_TRUE(store.boolean("openRouterFreeOnly"));
    EXPECT_EQ(KeychainHelper(secrets).load("openAIAPIKey"), "sk-other");
    for (const char* key : {"geminiModel", "claudeCLICommand", "copilotCLICommand", "antigravityCLICommand",
                            "localSummaryModel", "openAIModel", "liveSummaryOpenRouterFreeOnly"})
        EXPECT_FALSE(store.object(key).has_value()) << key;
    EXPECT_EQ(secrets->items.count({kBundleIdentifier, "geminiAPIKey"}), 0u) << "a key nobody typed";
}

TEST_F(PreferencesStateTest, AnEditInOneProviderBlockSurvivesTheOthersSave) {
    store.set("openAIModel", "gpt-4o");
    store.set("claudeModel", "claude-a");
    store.set("ollamaModel", "llama3");
    secrets->items.clear();
    auto state = shown();
    state->providerSettings().setText(S::openAIModel, "gpt-4.1");             // summary block only
    state->liveSummaryProviderSettings().setText(S::claudeModel, "claude-b"); // live block only
    state->providerSettings().setText(S::ollamaModel, "qwen");                // both, differently
    state->liveSummaryProviderSettings().setText(S::ollamaModel, "phi");
    state->providerSettings().setText(S::openAIAPIKey, "sk-new");
    ASSERT_TRUE(state->commitDraftsToStorage());
    diskReads.runAll();

    EXPECT_EQ(store.string("openAIModel"), "gpt-4.1");
    EXPECT_EQ(store.string("claudeModel"), "claude-b");
    EXPECT_EQ(store.string("ollamaModel"), "phi"); // the live draft is stored last
    EXPECT_EQ(KeychainHelper(secrets).load("openAIAPIKey"), "sk-new");

    // Both drafts now agree with storage, so the next save keeps it.
    ASSERT_TRUE(state->commitDraftsToStorage());
    EXPECT_EQ(store.string("openAIModel"), "gpt-4.1");
    EXPECT_EQ(state->liveSummaryProviderSettings().text(S::openAIModel), "gpt-4.1");
    EXPECT_EQ(state->providerSettings().text(S::ollamaModel), "phi");
}

TEST_F(PreferencesStateTest, PermissionFlagsArriveInTwoStepsAndAgainAfterTheDelay) {
    platform::ManualClock clock;
    platform::TimerScheduler timers(clock);
    testing::QueuedExecutor main;
    auto state = shown();
    EXPECT_TRUE(state->permissions().accessibility);
    EXPECT_FALSE(state->permissions().notifications);
    EXPECT_FALSE(state->permissions().speechRecognition)
        << "the model folders are looked at in the background";
    ASSERT_EQ(probe->pending.size(), 1u);
    probe->pending.back()({.microphone = true, .speechRecognition = true, .notifications = true});
    EXPECT_TRUE(state->permissions().microphone);
    EXPECT_TRUE(state->permissions().speechRecognition);
    EXPECT_TRUE(state->permissions().notifications);

    state->refreshPermissionStatesDeferred(timers, main);
    clock.advance(std::chrono::milliseconds(499));
    main.runAll();
    EXPECT_EQ(probe->immediateReads, 1);
    clock.advance(std::chrono::milliseconds(1));
    main.runAll();
    EXPECT_EQ(probe->immediateReads, 2);

    // An answer for a window state that is gone is dropped.
    state.reset();
    probe->pending.back()({});
}

// Every "Open Settings" press schedules a refresh; a refresh that has run keeps nothing behind.
TEST_F(PreferencesStateTest, FiredDeferredRefreshesHoldNoMemory) {
    platform::ManualClock clock;
    platform::TimerScheduler timers(clock);
    testing::QueuedExecutor main;
    auto state = shown();
    const auto press = [&] {
        state->refreshPermissionStatesDeferred(timers, main, std::chrono::milliseconds(10));
        clock.advance(std::chrono::milliseconds(10));
        main.runAll();
        for (auto& answer : probe->pending) {
            answer({.microphone = true, .notifications = true});
        }
        probe->pending.clear();
    };
    for (int i = 0; i < 100; ++i) {
        press();
    }
    const std::ptrdiff_t before = testing::heapInUse();
    for (int i = 0; i < 2000; ++i) {
        press();
    }
    EXPECT_EQ(probe->immediateReads, 2101);
    // A kept timer costs well over 100 bytes, so 2,000 of them would hold more than 200 KB.
    EXPECT_LT(testing::heapInUse() - before, 32 * 1024);
}

TEST_F(PreferencesStateTest, TheDefaultFolderLabelAndPresetLabels) {
    testing::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
    auto state = shown();
    EXPECT_TRUE(state->defaultAudioDirLabelText().starts_with("Default: " + (dir.path() / "data").string()))
        << state->defaultAudioDirLabelText();
    EXPECT_EQ(state->summaryPresetLabel("worklog"), "Work Log Writer");
    EXPECT_EQ(state->summaryPresetLabel("unknown"), "Meeting Minutes Writer");
}

} // namespace
} // namespace velnote
