#include "engine/speech/Vocalith.h"
#include "session/l10n/L10n.h"
#include "support/TempDir.h"
#include "ui/controls/PickerOptions.h"
#include "ui/monitor/RetryProviderSelectionForm.h"
#include "ui/monitor/RetryProviderSelectionWindowController.h"
#include "ui/shell/support/DarkPalette.h"
#include "ui/shell/support/QtTestApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>

namespace velnote {
namespace {

using Dialog = RetryProviderSelectionWindowController;

RetryWindowInput inputWith(StepStatus transcription, StepStatus diarization) {
    RetryWindowInput input{.snapshot = {}, .values = RetryFormValues::initial()};
    input.snapshot.transcription.status = transcription;
    input.snapshot.diarization.status = diarization;
    input.values.startStep = normalizeRetryStartStep(RetryStartStep::summary, input.snapshot.transcription,
                                                     input.snapshot.diarization);
    return input;
}

class RetryDialogGuiTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::qtTestApp(); }
    void TearDown() override {
        for (Dialog* dialog : std::vector(Dialog::openControllers()))
            dialog->reject();
        testing::processEventsUntil([] { return Dialog::openControllers().empty(); });
    }
    // Opens one and returns it with the list of confirmed states.
    Dialog& open(RetryWindowInput input) {
        auto dialog = std::make_shared<Dialog*>(nullptr);
        Dialog::open(std::move(input), [this, dialog](RetryProviderSelectionState state) {
            confirmed_.push_back(state);
            visibleWhenConfirmed_.push_back((*dialog)->isVisible());
        });
        *dialog = Dialog::openControllers().back();
        return **dialog;
    }
    std::vector<RetryProviderSelectionState> confirmed_;
    std::vector<bool> visibleWhenConfirmed_;
};

TEST_F(RetryDialogGuiTest, StartStepsFollowTheSessionAndSummaryHidesTheEarlierSections) {
    Dialog& failed = open(inputWith(StepStatus::failed, StepStatus::pending));
    RetryProviderSelectionForm& form = failed.form();
    EXPECT_EQ(failed.windowTitle().toStdString(),
              L10n::localized("L10n.SessionMonitor.retryTitle", "再試行設定"));
    EXPECT_EQ(failed.size(), QSize(480, 640));
    EXPECT_TRUE(form.startStepButton(RetryStartStep::transcription)->isEnabled());
    EXPECT_FALSE(form.startStepButton(RetryStartStep::diarization)->isEnabled());
    EXPECT_FALSE(form.startStepButton(RetryStartStep::summary)->isEnabled());
    EXPECT_TRUE(form.startStepButton(RetryStartStep::transcription)->isChecked());

    Dialog& done = open(inputWith(StepStatus::done, StepStatus::running));
    EXPECT_TRUE(done.form().startStepButton(RetryStartStep::diarization)->isEnabled());
    EXPECT_FALSE(done.form().startStepButton(RetryStartStep::summary)->isEnabled());
    EXPECT_EQ(Dialog::openControllers().size(), 2u);

    Dialog& all = open(inputWith(StepStatus::done, StepStatus::done));
    const auto sectionShown = [&](const char* title) {
        for (QGroupBox* box : all.form().findChildren<QGroupBox*>())
            if (box->title() == title)
                return box->isVisibleTo(&all.form());
        return false;
    };
    EXPECT_FALSE(sectionShown("Transcription"));
    EXPECT_FALSE(sectionShown("Speaker Diarization"));
    all.form().startStepButton(RetryStartStep::transcription)->click();
    EXPECT_TRUE(sectionShown("Transcription"));
    EXPECT_TRUE(sectionShown("Speaker Diarization"));
}

TEST_F(RetryDialogGuiTest, RetryHandsBackTheValuesOnceAfterClosingAndCancelHandsBackNothing) {
    Dialog& first = open(inputWith(StepStatus::done, StepStatus::done));
    Dialog& second = open(inputWith(StepStatus::done, StepStatus::done));
    RetryProviderSelectionForm& form = first.form();
    form.providerButton("copilot_cli")->click();
    auto* cliModel = static_cast<QLineEdit*>(form.field("copilotCLIModel"));
    EXPECT_TRUE(cliModel->isVisibleTo(&form));
    EXPECT_FALSE(form.field("localModelPath")->isVisibleTo(&form));
    QTest::keyClicks(cliModel, "gpt-5");
    form.providerButton("local")->click();
    QTest::keyClicks(static_cast<QLineEdit*>(form.field("localModelPath")), "  ");
    EXPECT_TRUE(form.field("localModel")->isVisibleTo(&form)); // a blank path still shows the picker
    form.providerButton("openrouter")->click();
    auto* key = static_cast<QLineEdit*>(form.field("openRouterKey"));
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(form.field("openRouterKeyError")->isVisibleTo(&form)); // the key was read
    QTest::keyClicks(key, "sk-typed");
    EXPECT_TRUE(form.field("openRouterModel")->isVisibleTo(&form));
    form.providerButton("copilot_cli")->click();
    EXPECT_EQ(cliModel->text().toStdString(), "gpt-5"); // kept across switches

    auto* intermediate = form.findChild<QPlainTextEdit*>("intermediatePrompt");
    form.findChild<QPushButton*>("resetIntermediate")->click();
    EXPECT_EQ(intermediate->toPlainText().toStdString().rfind("Bullet points only.", 0), 0u);

    first.findChild<QPushButton*>("retry")->click();
    ASSERT_EQ(confirmed_.size(), 1u);
    EXPECT_FALSE(visibleWhenConfirmed_[0]);
    EXPECT_EQ(confirmed_[0].providerRawValue, "copilot_cli");
    EXPECT_EQ(confirmed_[0].cliModel, "gpt-5");
    EXPECT_EQ(confirmed_[0].localModelPath, "  ");
    EXPECT_EQ(confirmed_[0].providerAPIKey, "sk-typed"); // a hidden field is handed back too
    EXPECT_EQ(confirmed_[0].startStep, RetryStartStep::summary);
    EXPECT_TRUE(second.isVisible()); // the other dialog stays

    // Ctrl+W while a dialog is the active window ends it as Escape does.
    Dialog& third = open(inputWith(StepStatus::done, StepStatus::done));
    third.activateWindow();
    ASSERT_TRUE(testing::processEventsUntil([&] { return QApplication::activeWindow() == &third; }));
    QTest::keySequence(&third, QKeySequence::Close);
    EXPECT_FALSE(third.isVisible());

    QTest::keyClick(&second, Qt::Key_Escape);
    EXPECT_EQ(confirmed_.size(), 1u);
    EXPECT_TRUE(testing::processEventsUntil([] { return Dialog::openControllers().empty(); }));
}

// The speech model picker offers what the application can obtain; a session's model no longer
// offered is shown as it stands and handed back unless the user picks another.
// An empty key field after a failed read says why, beside the field, only while it shows.
TEST_F(RetryDialogGuiTest, AKeyThatCouldNotBeReadIsExplainedBesideItsField) {
    RetryWindowInput input = inputWith(StepStatus::done, StepStatus::done);
    input.values.providerAPIKeyReadError = "the keyring is locked";
    RetryProviderSelectionForm& form = open(input).form();
    QWidget* reason = form.field("openRouterKeyError");
    EXPECT_FALSE(reason->isVisibleTo(&form));
    form.providerButton("openrouter")->click();
    EXPECT_TRUE(reason->isVisibleTo(&form));
    EXPECT_EQ(static_cast<QLabel*>(reason)->text().toStdString(), "the keyring is locked");
}

TEST_F(RetryDialogGuiTest, TheSpeechModelPickerOffersTheObtainableModelsAndKeepsTheSessionsOwn) {
    const auto pickerOf = [](Dialog& dialog) -> QComboBox* {
        for (QComboBox* box : dialog.form().findChildren<QComboBox*>()) {
            if (box->findData("large-v3") >= 0)
                return box;
        }
        return nullptr;
    };
    struct Case {
        std::string stored;
        int count;
    };
    // small.en whole in the speech engine's download folder below the home folder.
    testing::TempDir home;
    const testing::ScopedEnv homeVariable("HOME", home.path().string());
    const auto variant = home.path() / "Documents/huggingface/models" /
                         vocalith::Vocalith::kDefaultModelRepo / "openai_whisper-small.en";
    for (const char* model : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
        std::filesystem::create_directories(variant / model);
        std::ofstream(variant / model / "model.gguf") << "gguf";
    }
    for (const Case& c : {Case{"small.en", 9}, Case{"large-v3-v20240930_626MB", 10}}) {
        SCOPED_TRACE(c.stored);
        RetryWindowInput input = inputWith(StepStatus::failed, StepStatus::pending);
        input.values.whisperModel = c.stored;
        Dialog& dialog = open(std::move(input));
        QComboBox* picker = pickerOf(dialog);
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->count(), c.count);
        EXPECT_EQ(picker->currentData().toString().toStdString(), c.stored);
        EXPECT_EQ(picker->itemText(picker->findData("small.en")), "small.en (970 MB, on disk)");
        EXPECT_EQ(picker->itemText(picker->findData("medium.en")), "medium.en (3.06 GB download)");
        dialog.findChild<QPushButton*>("retry")->click();
        ASSERT_FALSE(confirmed_.empty());
        EXPECT_EQ(confirmed_.back().whisperModel, c.stored);
    }
    EXPECT_EQ(confirmed_.size(), 2u);
}

// A session summarised by a local server, switched to Claude: the key used to go to the local
// server's host, and Claude was asked for the local model ("custom").
TEST_F(RetryDialogGuiTest, AnotherProviderTakesItsOwnModelAndAddress) {
    RetryWindowInput input = inputWith(StepStatus::done, StepStatus::done);
    input.values.provider = "ollama";
    input.values.providerModel = "custom";
    input.values.providerBaseURL = "http://ollama.box:11434";
    input.providerDetails = {{"claude_api", {.model = "claude-x", .baseURL = "https://api.anthropic.com"}},
                             {"ollama", {.model = "llama3.2", .baseURL = "http://localhost:11434"}}};
    Dialog& dialog = open(std::move(input));
    RetryProviderSelectionForm& form = dialog.form();
    EXPECT_EQ(static_cast<QLineEdit*>(form.field("ollamaServerURL"))->text(), "http://ollama.box:11434");
    form.providerButton("claude_api")->click();
    EXPECT_EQ(form.values().providerModel, "claude-x");
    EXPECT_EQ(form.values().providerBaseURL, "https://api.anthropic.com");
    form.providerButton("ollama")->click();
    EXPECT_EQ(static_cast<QLineEdit*>(form.field("ollamaServerURL"))->text(), "http://localhost:11434");
    form.providerButton("claude_api")->click();

    dialog.findChild<QPushButton*>("retry")->click();
    ASSERT_EQ(confirmed_.size(), 1u);
    EXPECT_EQ(confirmed_[0].providerRawValue, "claude_api");
    EXPECT_EQ(confirmed_[0].providerModel, "claude-x");
    EXPECT_EQ(confirmed_[0].providerBaseURL, "https://api.anthropic.com");
}

// The local model and language pickers offer the lists the settings windows offer; a stored value
// outside them is shown as no entry and handed back as it stands. The input language offers "Auto
// Detect": without it a session whose language was detected was retried as English.
TEST_F(RetryDialogGuiTest, LocalModelAndLanguagePickersOfferTheSharedListsAndKeepAnUnlistedValue) {
    const auto ids = [](const QComboBox& box) {
        std::vector<std::string> found;
        for (int i = 0; i < box.count(); ++i)
            found.push_back(box.itemData(i).toString().toStdString());
        return found;
    };
    const auto idsOf = [](const std::vector<LanguageOption>& options) {
        std::vector<std::string> found;
        for (const LanguageOption& language : options)
            found.push_back(language.id);
        return found;
    };

    RetryWindowInput input = inputWith(StepStatus::failed, StepStatus::pending);
    input.values.localModel = "my-own-model";
    input.values.language = "auto";
    input.values.outputLanguage = "en";
    Dialog& dialog = open(std::move(input));
    auto* localPicker = dialog.form().field("localModel")->findChild<QComboBox*>("picker");
    ASSERT_NE(localPicker, nullptr);
    EXPECT_EQ(ids(*localPicker), localSummaryModels());
    EXPECT_EQ(localPicker->currentIndex(), -1);
    std::vector<QComboBox*> languagePickers;
    for (QComboBox* box : dialog.form().findChildren<QComboBox*>()) {
        if (box->findData("zh-tw") >= 0) {
            EXPECT_EQ(box->itemText(box->findData("ja")).toStdString(), LanguageOptions::displayName("ja"));
            languagePickers.push_back(box);
        }
    }
    ASSERT_EQ(languagePickers.size(), 2u); // input and output
    QComboBox* inputPicker =
        languagePickers[0]->findData("auto") >= 0 ? languagePickers[0] : languagePickers[1];
    QComboBox* outputPicker = inputPicker == languagePickers[0] ? languagePickers[1] : languagePickers[0];
    EXPECT_EQ(ids(*inputPicker), idsOf(LanguageOptions::inputLanguages()));
    EXPECT_EQ(inputPicker->currentData().toString(), "auto");
    EXPECT_EQ(ids(*outputPicker), idsOf(LanguageOptions::outputLanguages()));

    dialog.findChild<QPushButton*>("retry")->click();
    ASSERT_EQ(confirmed_.size(), 1u);
    EXPECT_EQ(confirmed_[0].localModel, "my-own-model");
    EXPECT_EQ(confirmed_[0].language, "auto");
    EXPECT_EQ(confirmed_[0].outputLanguage, "en");
}

// The desktop switched between light and dark with the dialog open: the captions kept the old
// theme's grey, and the prompt editors their light field.
TEST_F(RetryDialogGuiTest, CaptionsAndPromptEditorsFollowASwitchOfTheTheme) {
    const QPalette light = QApplication::palette();
    // Set once before: a later switch reaches only the windows, as on a desktop whose theme gives
    // no palettes per kind of widget, and the widgets under a style sheet hear of it from nobody.
    QApplication::setPalette(light);
    RetryProviderSelectionForm& form = open(inputWith(StepStatus::done, StepStatus::done)).form();
    testing::switchApplicationPalette(testing::darkPalette());
    EXPECT_EQ(testing::faintLabels(form).join(", ").toStdString(), "");
    int editors = 0;
    for (const QPlainTextEdit* editor : form.findChildren<QPlainTextEdit*>()) {
        if (!editor->isVisibleTo(&form))
            continue;
        ++editors;
        const QColor field = testing::drawnBackground(form, *editor->viewport());
        EXPECT_GE(testing::contrastRatio(editor->palette().color(QPalette::Text), field), 4.5)
            << editor->objectName().toStdString() << " on " << field.name().toStdString();
        EXPECT_LT(field.lightnessF(), 0.5) << editor->objectName().toStdString();
    }
    EXPECT_GT(editors, 0);
    QApplication::setPalette(light);
}

} // namespace
} // namespace velnote
