#include "engine/speech/Vocalith.h"
#include "platform/concurrency/SerialExecutor.h"
#include "session/support/FakeSecretStore.h"
#include "session/support/StalledKeyring.h"
#include "state/support/AppStateFixture.h"
#include "support/QueuedExecutor.h"
#include "support/RecordingBacking.h"
#include "support/TempDir.h"
#include "ui/controls/IMEDisabledSecureField.h"
#include "ui/settings/PreferencesWindowController.h"
#include "ui/settings/SessionSettingsWindowController.h"
#include "ui/shell/QtMainLoop.h"
#include "ui/shell/support/DarkPalette.h"
#include "ui/shell/support/QtTestApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

namespace velnote {
namespace {

using S = ProviderSetting;

// The visible widgets of type T under `root` whose text contains `text`.
template <class T> std::vector<T*> visibleWith(QWidget& root, const QString& text) {
    std::vector<T*> found;
    for (T* widget : root.findChildren<T*>()) {
        if (widget->isVisibleTo(&root) && widget->text().contains(text)) {
            found.push_back(widget);
        }
    }
    return found;
}

bool showsText(QWidget& root, const QString& text) {
    return !visibleWith<QLabel>(root, text).empty() || !visibleWith<QCheckBox>(root, text).empty() ||
           !visibleWith<QPushButton>(root, text).empty();
}

// The key fields under `root` (the class has no meta-object of its own, so findChildren cannot
// tell it from any line edit).
std::size_t keyFields(QWidget& root) {
    std::size_t count = 0;
    for (QLineEdit* edit : root.findChildren<QLineEdit*>()) {
        count += dynamic_cast<IMEDisabledSecureField*>(edit) != nullptr ? 1 : 0;
    }
    return count;
}

class SettingsWindowsGuiTest : public testing::AppStateFixture {
  protected:
    void SetUp() override { testing::qtTestApp(); }

    std::unique_ptr<PreferencesWindow> preferences(std::shared_ptr<platform::SecretStore> keyring = nullptr) {
        PreferencesEnvironment env;
        env.defaults = &store;
        env.keychain = KeychainHelper(keyring ? keyring : secrets);
        env.presentError = [this](const std::string& message) { errors.push_back(message); };
        env.speakerModelsOnDisk = [this] { return speakerModelsOnDisk; };
        env.downloadedSpeechModels = [this] { return downloadedSpeechModels; };
        env.background = &diskReads;
        env.main = &diskReads;
        env.enumerateDisplays = [] {
            return std::vector<AvailableDisplay>{{.id = 0, .name = "Left", .displayID = 1},
                                                 {.id = 1, .name = "Left", .displayID = 2}};
        };
        PreferencesWindow::Services services;
        services.lists = {.fetchModels = [](SummaryProvider, const std::string&,
                                            const std::string&) { return std::vector<std::string>{"m1"}; },
                          .fetchOpenRouterModelInfos = [](const std::string&,
                                                          bool) { return std::vector<RemoteModelInfo>{}; }};
        return std::make_unique<PreferencesWindow>(env, services);
    }

    testing::TempDir dir;
    platform::SettingsStore store{dir.path() / "settings.json"};
    std::shared_ptr<testing::FakeSecretStore> secrets = std::make_shared<testing::FakeSecretStore>();
    std::vector<std::string> errors;
    bool speakerModelsOnDisk = true;
    std::set<std::string> downloadedSpeechModels;
    // Where the window reads the models on disk and takes the answer back: runAll() does both.
    testing::QueuedExecutor diskReads;
};

TEST_F(SettingsWindowsGuiTest, ThePreferencesWindowOpensAtItsSizeAndSaveClosesItOnlyWhenValid) {
    store.set("openAIBaseURL", std::string("api.openai.com")); // no field in the window
    auto window = preferences();
    PreferencesWindowController controller([&] { return std::move(window); });
    controller.show();
    PreferencesWindow& shown = *controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    EXPECT_EQ(shown.windowTitle(), "Settings"); // the desktop adds " — Hushtape"
    EXPECT_EQ(shown.size(), QSize(540, 560));
    EXPECT_EQ(shown.minimumSize(), QSize(520, 500));
    EXPECT_TRUE(testing::drawsSomething(shown));

    // Only what the window has a field for is checked (the Ollama server); a bad stored value it
    // has no field for is named in the window and never blocks Save.
    auto* storedProblems = shown.findChild<QLabel*>("storedValueProblems");
    ASSERT_NE(storedProblems, nullptr);
    EXPECT_TRUE(storedProblems->isVisible());
    shown.state().providerSettings().setText(S::ollamaBaseURL, "localhost:11434");
    EXPECT_TRUE(storedProblems->text().contains("api.openai.com"));
    QTest::mouseClick(shown.saveButton(), Qt::LeftButton);
    EXPECT_TRUE(shown.isVisible());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Ollama Server URL"), std::string::npos);

    shown.state().providerSettings().setText(S::ollamaBaseURL, " http://127.0.0.1:11434 ");
    QTest::mouseClick(shown.saveButton(), Qt::LeftButton);
    EXPECT_FALSE(shown.isVisible());
    EXPECT_EQ(store.string("ollamaBaseURL"), "http://127.0.0.1:11434");
    EXPECT_EQ(store.string("openAIBaseURL"), "api.openai.com"); // left as it was

    controller.show(); // a new showing reloads the drafts
    shown.state().viewModel().additionalPATH.set("/opt/bin");
    QTest::keyClick(&shown, Qt::Key_Escape);
    EXPECT_FALSE(shown.isVisible());
    EXPECT_EQ(shown.state().viewModel().additionalPATH.get(), "");
    EXPECT_FALSE(store.object("additionalPATH") == platform::SettingsValue("/opt/bin"));

    controller.show(); // Ctrl+W closes as Cancel does
    shown.state().viewModel().additionalPATH.set("/opt/bin");
    QApplication::setActiveWindow(&shown);
    QTest::keyClick(&shown, Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !shown.isVisible(); }));
    EXPECT_EQ(shown.state().viewModel().additionalPATH.get(), "");
}

// The window waited for the keyring, which holds a call while its unlock prompt waits for the user:
// it opened only once the keys were read, Save closed it only once they were written, and the
// application stood still meanwhile.
// The notice of bad stored values and the permissions' "Available" / "Not Available" were drawn in
// fixed reds and greens, faint on a dark window, and kept the colours of the theme the window was
// built in when the desktop switched.
TEST_F(SettingsWindowsGuiTest, StatusTextsReadOnALightAndADarkThemeAndFollowASwitch) {
    store.set("openAIBaseURL", std::string("api.openai.com"));
    auto window = preferences();
    PreferencesWindowController controller([&] { return std::move(window); });
    controller.show();
    PreferencesWindow& shown = *controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    std::vector<QLabel*> labels{shown.findChild<QLabel*>("storedValueProblems")};
    ASSERT_NE(labels[0], nullptr);
    for (QLabel* label : shown.findChildren<QLabel*>())
        if (label->text() == "Available" || label->text() == "Not Available") // the permissions' states
            labels.push_back(label);
    ASSERT_GT(labels.size(), 1u);
    const auto colour = [](const QLabel* label) { return label->palette().color(QPalette::WindowText); };
    const QColor builtLight = colour(labels[0]);

    const QPalette light = QApplication::palette();
    for (const bool dark : {true, false}) {
        const QPalette palette = dark ? testing::darkPalette() : light;
        testing::switchApplicationPalette(palette);
        for (const QLabel* label : labels)
            EXPECT_GE(testing::contrastRatio(colour(label), palette.color(QPalette::Window)), 4.5)
                << label->text().toStdString() << " on "
                << palette.color(QPalette::Window).name().toStdString();
        EXPECT_EQ(colour(labels[0]) != builtLight, dark);
    }
}

// The desktop switched between light and dark with the window open: the prompt editors kept the
// light field they were built with (the form makes them before it puts them in the window).
TEST_F(SettingsWindowsGuiTest, PromptEditorsFollowASwitchOfTheTheme) {
    const QPalette light = QApplication::palette();
    // Set once before: a later switch reaches only the windows, as on a desktop whose theme gives
    // no palettes per kind of widget, and the widgets under a style sheet hear of it from nobody.
    QApplication::setPalette(light);
    store.set("summaryPromptMode", std::string("custom"));
    PreferencesWindowController controller([&] { return preferences(); });
    controller.show();
    QWidget& window = *controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    testing::switchApplicationPalette(testing::darkPalette());
    int editors = 0;
    for (QPlainTextEdit* editor : window.findChildren<QPlainTextEdit*>()) {
        if (!editor->isVisibleTo(&window))
            continue;
        ++editors;
        const QColor field = testing::drawnBackground(*editor, *editor->viewport());
        EXPECT_LT(field.lightnessF(), 0.5) << editor->accessibleName().toStdString();
        EXPECT_GE(testing::contrastRatio(editor->palette().color(QPalette::Text), field), 4.5)
            << editor->accessibleName().toStdString() << " on " << field.name().toStdString();
    }
    EXPECT_GT(editors, 0);
    QApplication::setPalette(light);
}

TEST_F(SettingsWindowsGuiTest, TheWindowOpensAndSavesWhileTheKeyringHoldsItsAnswers) {
    KeychainHelper(secrets).save("sk-stored", "openAIAPIKey");
    auto keyring = std::make_shared<testing::StalledKeyring>(secrets);
    auto window = preferences(keyring);
    PreferencesWindowController controller([&] { return std::move(window); });
    controller.show();
    PreferencesWindow& shown = *controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    EXPECT_TRUE(testing::processEventsUntil([&] { return keyring->holdsACall(); }, std::chrono::seconds(30)));
    keyring->release();
    EXPECT_TRUE(testing::processEventsUntil([&] {
        diskReads.runAll();
        return shown.state().providerSettings().text(S::openAIAPIKey) == "sk-stored";
    }));

    keyring->stall();
    shown.state().providerSettings().setText(S::openAIAPIKey, "sk-new");
    QTest::mouseClick(shown.saveButton(), Qt::LeftButton);
    EXPECT_FALSE(shown.isVisible());
    EXPECT_TRUE(testing::processEventsUntil([&] { return keyring->holdsACall(); }, std::chrono::seconds(30)));
    keyring->release();
    EXPECT_TRUE(testing::processEventsUntil([&] {
        diskReads.runAll();
        return KeychainHelper(secrets).load("openAIAPIKey") == "sk-new";
    }));
    EXPECT_TRUE(errors.empty());
}

// The window used to open with only its scroll area focused, where Return did nothing.
TEST_F(SettingsWindowsGuiTest, ThePreferencesOpenOnAControlAndReturnSaves) {
    auto window = preferences();
    PreferencesWindowController controller([&] { return std::move(window); });
    PreferencesWindow& shown = *[&] {
        controller.show();
        return controller.window();
    }();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    QWidget* first = shown.focusWidget();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(qobject_cast<QScrollArea*>(first), nullptr) << first->metaObject()->className();
    EXPECT_TRUE(first->isVisible());

    // From the control focused at first, and from a text field.
    QLineEdit* field = nullptr;
    for (QLineEdit* edit : shown.findChildren<QLineEdit*>())
        if (field == nullptr && edit->isVisible() && !edit->isReadOnly())
            field = edit;
    ASSERT_NE(field, nullptr);
    for (QWidget* target : {first, static_cast<QWidget*>(field)}) {
        if (!shown.isVisible())
            controller.show();
        shown.state().viewModel().additionalPATH.set("/opt/bin");
        shown.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&shown));
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_TRUE(testing::processEventsUntil([&] { return !shown.isVisible(); }))
            << target->metaObject()->className();
        EXPECT_EQ(store.string("additionalPATH"), "/opt/bin");
        store.set("additionalPATH", std::string());
    }
}

// The session window opened with the focus on its scroll area, where none shows, and the prompt
// editors of both windows took Tab as a character: a keyboard user who went into one could not
// leave it.
TEST_F(SettingsWindowsGuiTest, TheSessionWindowOpensOnAControlAndTabLeavesEveryPrompt) {
    SessionConfig config;
    config.summary.promptKey = "custom";
    SessionSettingsEnvironment env;
    env.defaults = &store;
    env.keychain = KeychainHelper(secrets);
    env.activeConfig = [&] { return std::optional<SessionConfig>(config); };
    SessionSettingsWindowController session(
        state(), [&] { return std::make_unique<SessionSettingsWindow>(env, state(), ModelListSource{}); });
    state().setRecordingState(RecordingState::recording());
    session.show();
    ASSERT_NE(session.window(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(session.window()));
    QWidget* first = session.window()->focusWidget();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(qobject_cast<QScrollArea*>(first), nullptr) << first->metaObject()->className();

    store.set("summaryPromptMode", std::string("custom"));
    PreferencesWindowController preferencesWindow([&] { return preferences(); });
    preferencesWindow.show();
    for (QWidget* window :
         {static_cast<QWidget*>(session.window()), static_cast<QWidget*>(preferencesWindow.window())}) {
        int editors = 0;
        for (QPlainTextEdit* editor : window->findChildren<QPlainTextEdit*>()) {
            if (editor->isReadOnly() || !editor->isVisibleTo(window))
                continue;
            ++editors;
            const QString text = editor->toPlainText();
            editor->setFocus(Qt::TabFocusReason);
            QTest::keyClick(editor, Qt::Key_Tab);
            EXPECT_NE(window->focusWidget(), editor) << editor->accessibleName().toStdString();
            EXPECT_EQ(editor->toPlainText(), text);
        }
        EXPECT_EQ(editors, 3) << window->windowTitle().toStdString(); // custom, intermediate, live
    }
}

TEST_F(SettingsWindowsGuiTest, RowsFollowTheirSwitchesAtOnce) {
    auto window = preferences();
    window->show();
    AppSettingsViewModel& v = window->state().viewModel();
    const QString reset = "Reset to Default";
    v.audioDir.set("");
    // The intermediate prompt's and the live prompt's ("Reset to Default Prompt") are always there.
    EXPECT_EQ(visibleWith<QPushButton>(*window, reset).size(), 2u);
    v.audioDir.set(dir.path().string());
    EXPECT_EQ(visibleWith<QPushButton>(*window, reset).size(), 3u);
    EXPECT_TRUE(showsText(*window, QString::fromStdString(dir.path().string())));

    v.nightlyBatchEnabled.set(true);
    EXPECT_TRUE(showsText(*window, "Run at:"));
    v.nightlyBatchEnabled.set(false);
    EXPECT_FALSE(showsText(*window, "Run at:"));

    v.enableDiarization.set(false);
    EXPECT_FALSE(showsText(*window, "Speakers (0=auto)"));
    v.transcriptionProvider.set("openai");
    EXPECT_TRUE(showsText(*window, "Transcription Provider Base URL"));
    v.transcriptionProvider.set("local");
    EXPECT_FALSE(showsText(*window, "Transcription Provider Base URL"));
    v.summaryProvider.set("openai");
    EXPECT_TRUE(showsText(*window, "Chunk Summarization Concurrency: "));
    v.summaryProvider.set("apple_local");
    EXPECT_FALSE(showsText(*window, "Chunk Summarization Concurrency: "));
    v.summaryProvider.set("no such provider"); // the provider rule
    EXPECT_EQ(v.summaryProvider.get(), "local");

    v.screenshotEnabled.set(true);
    v.screenshotPollNormal.set(2.0);
    v.screenshotSaveMinVideo.set(20.0);
    EXPECT_TRUE(showsText(*window, "Normal polling interval: 2.0 sec"));
    EXPECT_TRUE(showsText(*window, "Min save interval (video mode): 20 sec"));
    v.screenshotPollNormal.set(20.0); // stored elsewhere, beyond the slider's 10 s
    EXPECT_TRUE(showsText(*window, "Normal polling interval: 20.0 sec"));
    QSlider* poll = window->findChildren<QSlider*>().front();
    EXPECT_EQ(poll->value(), poll->maximum());
    EXPECT_EQ(v.screenshotPollNormal.get(), 20.0);
    poll->setValue(1); // the user moves it: 1.5 s
    EXPECT_EQ(v.screenshotPollNormal.get(), 1.5);
    EXPECT_EQ(poll->maximum(), 18); // 1.0 ... 10.0 in half seconds: 19 positions
    v.screenshotEnabled.set(false);
    EXPECT_FALSE(showsText(*window, "Normal polling interval"));
}

// Without speaker models the speaker-labelling switch says so right below it, whether it is on or
// off; each showing looks again.
TEST_F(SettingsWindowsGuiTest, TheSpeakerSwitchTellsWhenTheModelsAreMissing) {
    const QString notice = "The speaker models are not on this computer";
    speakerModelsOnDisk = false;
    auto window = preferences();
    window->show();
    diskReads.runAll();
    const auto switches = visibleWith<QCheckBox>(*window, "Speaker Diarization");
    ASSERT_EQ(switches.size(), 1u);
    const auto notes = visibleWith<QLabel>(*window, notice);
    ASSERT_EQ(notes.size(), 1u);
    QLayout* column = switches[0]->parentWidget()->layout();
    EXPECT_EQ(column->indexOf(notes[0]), column->indexOf(switches[0]) + 1);
    for (const bool on : {true, false}) {
        window->state().viewModel().enableDiarization.set(on);
        EXPECT_TRUE(showsText(*window, notice)) << on;
    }

    window->hide();
    speakerModelsOnDisk = true;
    window->show();
    diskReads.runAll();
    EXPECT_FALSE(showsText(*window, notice));
    EXPECT_TRUE(showsText(*window, "Speaker Diarization"));
}

TEST_F(SettingsWindowsGuiTest, TheSpeechModelPickerMarksTheModelsOnDiskAndStoresTheirNames) {
    downloadedSpeechModels = {"base"};
    store.set("whisperModel", std::string("base"));
    auto window = preferences();
    window->show();
    QComboBox* picker = nullptr;
    for (QComboBox* box : window->findChildren<QComboBox*>()) {
        if (box->findData("large-v3") >= 0)
            picker = box;
    }
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->count(), 9);
    EXPECT_EQ(picker->currentText(), "base (293 MB)") << "shown before the disk is read";
    diskReads.runAll();
    EXPECT_EQ(picker->currentText(), "base (293 MB, on disk)");
    const int medium = picker->findData("medium");
    EXPECT_EQ(picker->itemText(medium), "medium (3.06 GB download)");
    picker->setCurrentIndex(medium);
    emit picker->activated(medium);
    EXPECT_EQ(window->state().viewModel().whisperModel.get(), "medium");

    // A stored name no longer offered is shown as it stands and kept.
    window->hide();
    store.set("whisperModel", std::string("large-v3-v20240930_626MB"));
    window->show();
    diskReads.runAll();
    EXPECT_EQ(picker->count(), 10);
    EXPECT_EQ(picker->currentText(), "large-v3-v20240930_626MB");
    EXPECT_EQ(window->state().viewModel().whisperModel.get(), "large-v3-v20240930_626MB");
}

TEST_F(SettingsWindowsGuiTest, TheProviderBlockShowsOnlyTheChosenProvidersRows) {
    auto global = std::make_shared<testing::RecordingBacking>(false);
    global->values().localSummaryModel = "custom";
    ProviderSettingsViewModel model(global);
    ProviderModelSelectionView block(model, /*supportsCLIProviders=*/false, {"a", "b"}, ModelListSource{});
    block.show();
    block.setProvider(SummaryProvider::llamaCppLocal);
    // "Custom (Path)" used to show two identical path fields, and an option the on-device model
    // ignores here.
    EXPECT_EQ(visibleWith<QLineEdit>(block, "").size(), 1u);
    EXPECT_FALSE(showsText(block, "Direct Summary (Skip CoreML"));
    EXPECT_TRUE(showsText(block, "Direct Summary (Skip Llama.cpp"));
    EXPECT_TRUE(showsText(block, "not available in the App Store version"));
    model.setText(S::localSummaryModel, "a");
    EXPECT_EQ(visibleWith<QLineEdit>(block, "").size(), 1u); // llama.cpp reads a path given anyway
    block.setProvider(SummaryProvider::appleLocalLLM);
    EXPECT_EQ(visibleWith<QLineEdit>(block, "").size(), 0u);
    model.setText(S::localSummaryModel, "custom");
    EXPECT_EQ(visibleWith<QLineEdit>(block, "").size(), 1u);

    block.setProvider(SummaryProvider::openAI);
    EXPECT_EQ(keyFields(block), 5u);
    EXPECT_TRUE(block.modelPicker(SummaryProvider::openAI)->isVisibleTo(&block));
    EXPECT_FALSE(showsText(block, "Please set your API key"));

    block.setProvider(SummaryProvider::copilotCLI);
    auto* acp = visibleWith<QCheckBox>(block, "ACP Mode").front();
    EXPECT_TRUE(acp->isEnabled());
    QTest::mouseClick(acp, Qt::LeftButton);
    EXPECT_TRUE(model.flag(S::copilotCLIUseACP));
    EXPECT_TRUE(showsText(block, "known issue where model selection is ignored"));

    auto session = std::make_shared<testing::RecordingBacking>(true);
    session->values().copilotCLIUseACP = true;
    ProviderSettingsViewModel sessionModel(session);
    ProviderModelSelectionView sessionBlock(sessionModel, true, {}, ModelListSource{});
    sessionBlock.show();
    sessionBlock.setProvider(SummaryProvider::openAI);
    EXPECT_EQ(keyFields(sessionBlock), 0u);
    EXPECT_TRUE(showsText(sessionBlock, "Please set your API key in the Preferences window."));
    sessionBlock.setProvider(SummaryProvider::copilotCLI);
    auto* sessionAcp = visibleWith<QCheckBox>(sessionBlock, "ACP Mode").front();
    EXPECT_FALSE(sessionAcp->isEnabled());
    EXPECT_TRUE(sessionAcp->isChecked());
    EXPECT_TRUE(showsText(sessionBlock, "cannot be changed after recording starts"));
}

TEST_F(SettingsWindowsGuiTest, ThePickersFetchWithTheKeysAsTheyAreWhenAsked) {
    std::vector<std::tuple<SummaryProvider, std::string, std::string>> asked;
    std::mutex mutex;
    ModelListSource lists{.fetchModels =
                              [&](SummaryProvider provider, const std::string& key, const std::string& url) {
                                  std::lock_guard lock(mutex);
                                  asked.emplace_back(provider, key, url);
                                  return std::vector<std::string>{"x"};
                              },
                          .fetchOpenRouterModelInfos = {}};
    auto backing = std::make_shared<testing::RecordingBacking>(false);
    ProviderSettingsViewModel model(backing);
    model.setText(S::ollamaBaseURL, "");
    model.setText(S::geminiAPIKey, "g1");
    ProviderModelSelectionView block(model, true, {}, lists);
    bindMainDispatcherToQt(testing::qtTestApp());
    model.setText(S::geminiAPIKey, "g2 "); // after the block was built
    block.modelPicker(SummaryProvider::geminiAPI)->refreshButton()->click();
    block.modelPicker(SummaryProvider::ollama)->refreshButton()->click();
    block.modelPicker(SummaryProvider::antigravityCLI)->refreshButton()->click();
    ASSERT_TRUE(testing::processEventsUntil([&] {
        std::lock_guard lock(mutex);
        return asked.size() == 3;
    }));
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked[0], std::make_tuple(SummaryProvider::ollama, std::string(), std::string()));
    EXPECT_EQ(asked[1], std::make_tuple(SummaryProvider::antigravityCLI, std::string(), std::string()));
    EXPECT_EQ(asked[2], std::make_tuple(SummaryProvider::geminiAPI, std::string("g2 "), std::string()));
}

TEST_F(SettingsWindowsGuiTest, TheSessionWindowOpensOnlyWhileRecordingAndClosesWhenItStops) {
    SessionConfig config;
    config.summary.provider = "openai";
    config.liveSummary.provider = "local";
    config.capture.screenshotEmbedInSummaryEnabled = false;
    SessionSettingsEnvironment env;
    env.defaults = &store;
    env.keychain = KeychainHelper(secrets);
    env.activeConfig = [&] { return std::optional<SessionConfig>(config); };
    env.enumerateDisplays = [] {
        return std::vector<AvailableDisplay>{{.id = 0, .name = "Only", .displayID = 1}};
    };
    SessionSettingsWindowController controller(
        state(), [&] { return std::make_unique<SessionSettingsWindow>(env, state(), ModelListSource{}); });
    // base whole in the speech engine's download folder below the home folder.
    testing::TempDir home;
    const testing::ScopedEnv homeVariable("HOME", home.path().string());
    const auto variant = home.path() / "Documents/huggingface/models" /
                         vocalith::Vocalith::kDefaultModelRepo / "openai_whisper-base";
    for (const char* model : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
        std::filesystem::create_directories(variant / model);
        std::ofstream(variant / model / "model.gguf") << "gguf";
    }

    state().setRecordingState(RecordingState::starting());
    controller.show();
    EXPECT_EQ(controller.window(), nullptr);
    EXPECT_EQ(state().statusMessage(), "Session settings can only be changed during recording");

    state().setRecordingState(RecordingState::recording());
    controller.show();
    SessionSettingsWindow* window = controller.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), "Session Settings");
    ASSERT_NE(window->summaryProviderBlock(), nullptr);
    EXPECT_EQ(window->summaryProviderBlock()->provider(), SummaryProvider::openAI);
    EXPECT_FALSE(showsText(*window, "Capture Display")); // a single display
    EXPECT_FALSE(showsText(*window, "Max embedded image width"));
    EXPECT_TRUE(testing::drawsSomething(*window));
    QComboBox* speechModels = nullptr;
    for (QComboBox* box : window->findChildren<QComboBox*>()) {
        if (box->findData("large-v3") >= 0)
            speechModels = box;
    }
    ASSERT_NE(speechModels, nullptr);
    EXPECT_EQ(speechModels->itemText(speechModels->findData("base")), "base (293 MB, on disk)");
    EXPECT_EQ(speechModels->itemText(speechModels->findData("medium")), "medium (3.06 GB download)");

    // A provider change rebuilds the block over a new model.
    // Watched rather than compared by address: the new block may take the old one's memory.
    const QPointer<ProviderModelSelectionView> before = window->summaryProviderBlock();
    window->state().summaryProvider.set("gemini");
    EXPECT_TRUE(before.isNull());
    ASSERT_NE(window->summaryProviderBlock(), nullptr);
    EXPECT_EQ(window->summaryProviderBlock()->provider(), SummaryProvider::geminiAPI);

    QApplication::setActiveWindow(window);
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !window->isVisible(); }));
    controller.show();
    ASSERT_TRUE(testing::processEventsUntil([&] { return window->isVisible(); }));

    state().setRecordingState(RecordingState::stopping());
    EXPECT_FALSE(window->isVisible());
}

// The window read the ten keys of its provider blocks on its own thread each time it appeared: a
// keyring waiting for its unlock prompt held it, and the application, until it answered.
TEST_F(SettingsWindowsGuiTest, TheSessionWindowOpensWhileTheKeyringHoldsItsAnswers) {
    KeychainHelper(secrets).save("sk-stored", "openAIAPIKey");
    auto keyring = std::make_shared<testing::StalledKeyring>(secrets);
    SessionConfig config;
    config.summary.provider = "openai";
    SessionSettingsEnvironment env;
    env.defaults = &store;
    env.keychain = KeychainHelper(keyring);
    platform::SerialExecutor keyringCalls;
    env.keyring = &keyringCalls;
    env.main = &diskReads;
    env.activeConfig = [&] { return std::optional<SessionConfig>(config); };
    SessionSettingsWindowController controller(
        state(), [&] { return std::make_unique<SessionSettingsWindow>(env, state(), ModelListSource{}); });
    state().setRecordingState(RecordingState::recording());
    controller.show();
    SessionSettingsWindow* window = controller.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    EXPECT_TRUE(testing::processEventsUntil([&] { return keyring->holdsACall(); }, std::chrono::seconds(30)));
    keyring->release();
    EXPECT_TRUE(testing::processEventsUntil([&] {
        diskReads.runAll();
        return window->state().summaryProviderSettings()->text(S::openAIAPIKey) == "sk-stored";
    }));
}

} // namespace
} // namespace velnote
