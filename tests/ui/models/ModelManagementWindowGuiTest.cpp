#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/settings/SettingsStore.h"
#include "platform/text/ByteCountText.h"
#include "support/CheckpointFixtures.h"
#include "support/FakeHub.h"
#include "support/TempDir.h"
#include "ui/models/ModelManagementWindowController.h"
#include "ui/shell/support/DarkPalette.h"
#include "ui/shell/support/QtTestApp.h"
#include "ui/theme/AppTheme.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <fstream>
#include <gtest/gtest.h>

namespace velnote {
namespace {

namespace fs = std::filesystem;

void writeBytes(const fs::path& file, std::size_t count) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(count, 'x');
}

class ModelManagementWindowGuiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtTestApp();
        writeBytes(dir_ / "Models/qwen.gguf", 1'500'000);
        writeBytes(dir_ / "Models/llama.gguf", 2'000'000);
        writeBytes(dir_ / "hub/models--openai--whisper-base/blobs/a", 3'000'000);
    }

    void addOddlyNamedModels() {
        writeBytes(dir_ / "Models/<b>bold<br>.gguf", 0);
        writeBytes(dir_ / "Models/two\nlines\u202Edesrever\x1b.gguf", 0);
    }

    // Runs the Qt loop and the store's answers until `done`.
    bool until(const std::function<bool()>& done) {
        return testing::processEventsUntil([&] {
            main_.runPending();
            return done();
        });
    }
    bool shown(ModelManagementWindowController& controller, const QString& area) {
        return until([&] { return controller.view().currentArea() == area; });
    }
    void selectRows(QListWidget* list, std::initializer_list<int> rows) {
        list->clearSelection();
        for (int row : rows)
            list->item(row)->setSelected(true);
    }

    testing::TempDir dir_;
    platform::MainDispatcher main_;
    std::shared_ptr<ModelManaging> store_ = std::make_shared<DefaultModelManager>(
        ModelFolders{.summarizationModelsDir = dir_ / "Models",
                     .whisperModelRoots = {.hub = dir_ / "hub", .repositories = std::nullopt}});
    ModelManagementState::Dependencies dependencies_{.store = store_, .main = &main_};
};

TEST_F(ModelManagementWindowGuiTest, ShowingReadsTheListWithItsKindsAndTotal) {
    addOddlyNamedModels();
    ModelManagementWindowController controller(dependencies_);
    EXPECT_EQ(controller.window().windowTitle(), "Model Management");
    ModelManagementView& view = controller.view();
    EXPECT_EQ(view.totalLabel()->text(), "Total size: 0 MB");
    controller.show();
    EXPECT_EQ(view.currentArea(), "loading");
    ASSERT_TRUE(shown(controller, "list"));

    EXPECT_EQ(view.totalLabel()->text(), "Total size: 6.5 MB");
    ASSERT_EQ(view.list()->count(), 5);
    std::map<QString, QString> symbolByName;
    std::map<QString, QStringList> textsByName;
    for (int i = 0; i < view.list()->count(); ++i) {
        QWidget* row = view.list()->itemWidget(view.list()->item(i));
        const QLabel* nameLabel = row->findChild<QLabel*>("name");
        EXPECT_EQ(nameLabel->textFormat(), Qt::PlainText) << "a file name is shown as it is, never as markup";
        const QString name = nameLabel->text();
        for (QLabel* label : row->findChildren<QLabel*>()) {
            if (label->property("symbol").toString().contains(".fill") && symbolByName[name].isEmpty())
                symbolByName[name] = label->property("symbol").toString();
            textsByName[name] << label->text();
        }
    }
    EXPECT_EQ(symbolByName["qwen.gguf"], "doc.text.fill");
    EXPECT_EQ(symbolByName["openai/whisper-base"], "waveform.circle.fill");
    EXPECT_TRUE(textsByName["qwen.gguf"].contains("Summarization model"));
    EXPECT_TRUE(textsByName["qwen.gguf"].contains("1.5 MB"));
    EXPECT_TRUE(textsByName["openai/whisper-base"].contains("Whisper model"));
    EXPECT_TRUE(textsByName.contains("<b>bold<br>.gguf"));
    // One line in its own order: a line break or a reordering mark in a file name would split or
    // turn the row.
    EXPECT_TRUE(textsByName.contains("two lines\\u{202E}desrever\\u{001B}.gguf"));

    const QImage shot = controller.window().grab().toImage();
    ASSERT_FALSE(shot.isNull());
    bool varied = false;
    for (int y = 0; y < shot.height() && !varied; y += 4) {
        for (int x = 0; x < shot.width() && !varied; x += 4)
            varied = shot.pixel(x, y) != shot.pixel(0, 0);
    }
    EXPECT_TRUE(varied) << "the window draws something";
}

// The cards, the captions and their symbols follow a switch of the desktop between light and dark;
// they kept the colours of the theme the window was opened in: light cards, dark-grey captions.
TEST_F(ModelManagementWindowGuiTest, CardsAndCaptionsFollowAThemeSwitchWithTheWindowOpen) {
    const QPalette light = QApplication::palette();
    QApplication::setPalette(light); // a later switch reaches only the windows
    ModelManagementWindowController controller(dependencies_);
    controller.show();
    ASSERT_TRUE(shown(controller, "list"));
    ModelManagementView& view = controller.view();
    for (const QPalette& palette : {testing::darkPalette(), light}) {
        testing::switchApplicationPalette(palette);
        const std::string theme = palette.color(QPalette::Window).name().toStdString();
        EXPECT_EQ(testing::faintLabels(controller.window()).join(", ").toStdString(), "") << theme;
        for (int i = 0; i < view.list()->count(); ++i)
            EXPECT_EQ(view.list()->item(i)->background().color().name(QColor::HexArgb),
                      AppTheme::cardBackground().resolve(palette).name(QColor::HexArgb))
                << theme;
        QLabel* tag = nullptr;
        for (QLabel* label : view.list()->findChildren<QLabel*>())
            if (label->property("symbol") == "tag")
                tag = label;
        ASSERT_NE(tag, nullptr);
        const QImage symbol = tag->pixmap().toImage();
        QColor ink = Qt::transparent; // the most opaque stroke
        for (int y = 0; y < symbol.height(); ++y)
            for (int x = 0; x < symbol.width(); ++x)
                if (symbol.pixelColor(x, y).alpha() > ink.alpha())
                    ink = symbol.pixelColor(x, y);
        EXPECT_EQ(AppTheme::isLight(palette), ink.lightness() < 128)
            << theme << ": the symbol's ink " << ink.name().toStdString();
    }
    QApplication::setPalette(light);
}

// The summary step's download of its model appears with its progress while it runs; "Cancel"
// stops it.
TEST_F(ModelManagementWindowGuiTest, TheSummaryModelsDownloadShowsWithACancel) {
    platform::ManualClock clock;
    platform::SettingsStore settings{dir_ / "settings.json"};
    platform::ThreadPool pool{1};
    AppState appState{AppState::Dependencies{
        .settings = &settings, .clock = &clock, .mainDispatcher = &main_, .metadataExecutor = &pool}};
    int cancels = 0;
    dependencies_.appState = &appState;
    dependencies_.cancelSummaryDownload = [&cancels] { ++cancels; };
    ModelManagementWindowController controller(dependencies_);
    ModelManagementView& view = controller.view();
    controller.show();
    ASSERT_TRUE(shown(controller, "list"));
    EXPECT_FALSE(view.cancelSummaryDownloadButton()->isVisible());

    appState.setSummaryModelStatus("Downloading summary model: 1.2 GB of 4.7 GB");
    EXPECT_TRUE(view.cancelSummaryDownloadButton()->isVisible());
    EXPECT_EQ(view.summaryDownloadLabel()->text(), "Downloading summary model: 1.2 GB of 4.7 GB");
    view.cancelSummaryDownloadButton()->click();
    EXPECT_EQ(cancels, 1);
    appState.setSummaryModelStatus(std::nullopt);
    EXPECT_FALSE(view.cancelSummaryDownloadButton()->isVisible());
}

TEST_F(ModelManagementWindowGuiTest, TheButtonsFollowTheSelectionAndDeletionAsksFirst) {
    ModelManagementWindowController controller(dependencies_);
    controller.show();
    ASSERT_TRUE(shown(controller, "list"));
    ModelManagementView& view = controller.view();
    EXPECT_FALSE(view.clearButton()->isEnabled());
    EXPECT_FALSE(view.deleteButton()->isEnabled());
    selectRows(view.list(), {0});
    EXPECT_TRUE(view.clearButton()->isEnabled());
    EXPECT_TRUE(view.deleteButton()->isEnabled());
    view.clearButton()->click();
    EXPECT_FALSE(view.deleteButton()->isEnabled());
    EXPECT_TRUE(view.list()->selectedItems().isEmpty());

    selectRows(view.list(), {0, 1, 2});
    view.deleteButton()->click();
    ASSERT_NE(view.confirmation(), nullptr);
    EXPECT_EQ(view.confirmation()->text(), "Delete 3 models?\nThis action cannot be undone.");
    view.confirmation()->button(QMessageBox::Cancel)->click();
    ASSERT_TRUE(until([&] { return view.confirmation() == nullptr; }));
    EXPECT_EQ(controller.state().selectedModels().size(), 3U) << "dismissing keeps the selection";
    EXPECT_TRUE(fs::exists(dir_ / "Models/qwen.gguf"));

    view.deleteButton()->click();
    ASSERT_NE(view.confirmation(), nullptr);
    for (QAbstractButton* button : view.confirmation()->buttons()) {
        if (button->text() == "Delete")
            button->click();
    }
    ASSERT_TRUE(shown(controller, "empty"));
    EXPECT_FALSE(fs::exists(dir_ / "Models/qwen.gguf"));
    EXPECT_FALSE(fs::exists(dir_ / "hub/models--openai--whisper-base"));
    EXPECT_FALSE(view.deleteButton()->isEnabled());
    EXPECT_EQ(view.totalLabel()->text(), "Total size: 0 MB");
}

TEST_F(ModelManagementWindowGuiTest, AFailedDeletionShowsTheErrorUntilTheWindowIsShownAgain) {
    ModelManagementWindowController controller(dependencies_);
    controller.show();
    ASSERT_TRUE(shown(controller, "list"));
    ModelManagementView& view = controller.view();
    selectRows(view.list(), {0, 1, 2});
    fs::remove(dir_ / "Models/llama.gguf"); // gone behind the window's back
    controller.state().deleteSelectedModels();
    ASSERT_TRUE(shown(controller, "error"));
    EXPECT_TRUE(
        view.errorLabel()->text().startsWith("Failed to delete models: \"llama.gguf\" couldn't be removed"))
        << view.errorLabel()->text().toStdString();
    EXPECT_TRUE(view.deleteButton()->isEnabled()) << "the selection stays";

    controller.window().close();
    controller.show();
    ASSERT_TRUE(shown(controller, "list"));
    EXPECT_LT(view.list()->count(), 3);
}

// A small speech model published the way the real ones are, on a hub at 127.0.0.1: the window
// offers it, downloads and converts it with its progress shown, lists the variant and deletes it.
TEST_F(ModelManagementWindowGuiTest, ASpeechModelIsDownloadedWithItsProgressListedAndDeleted) {
    // Wide enough that config.json's sizes agree with the weights' size, as in a real checkpoint.
    const testing::TinyWhisper sizes{.width = 64};
    testing::writePublishedCheckpoint(dir_ / "published", sizes, testing::publishedWeights(sizes, 7));
    basalith::testing::FakeHub hub;
    std::int64_t servedBytes = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "published")) {
        hub.addFile("openai/whisper-tiny", entry.path().filename().string(),
                    testing::readBytes(entry.path()));
        servedBytes += static_cast<std::int64_t>(entry.file_size());
    }
    const fs::path downloads = dir_ / "downloads";
    auto store = std::make_shared<DefaultModelManager>(
        ModelFolders{.summarizationModelsDir = std::nullopt,
                     .whisperModelRoots = {.hub = std::nullopt, .repositories = downloads / "models"}});
    ModelManagementWindowController controller(
        {.store = store,
         .main = &main_,
         .downloader = std::make_shared<HubSpeechModelDownloader>(
             HubSpeechModelDownloader::Settings{.downloadBase = downloads, .endpoint = hub.endpoint()}),
         .speakerModelsOnDisk = [] { return false; }});
    ModelManagementView& view = controller.view();
    controller.show();
    ASSERT_TRUE(until([&] { return view.currentArea() == "empty" && view.offerPicker()->count() > 0; }));
    EXPECT_TRUE(
        view.speakerModelsLabel()->text().startsWith("Speaker models (Diarith): not on this computer"));
    ASSERT_EQ(view.offerPicker()->currentData().toString(), "tiny");
    EXPECT_TRUE(view.offerPicker()->currentText().startsWith("tiny (154 MB download, needs "));
    EXPECT_FALSE(view.downloadStatusLabel()->isVisibleTo(&view));

    std::vector<QString> statuses;
    const auto record = [&] {
        const QString text = view.downloadStatusLabel()->text();
        if (!text.isEmpty() && (statuses.empty() || statuses.back() != text))
            statuses.push_back(text);
    };
    view.downloadButton()->click();
    EXPECT_FALSE(view.downloadButton()->isEnabled()) << "one download at a time";
    ASSERT_TRUE(main_.runUntil(
        [&] {
            record();
            return !controller.state().downloadingVariant() && !controller.state().isLoading();
        },
        std::chrono::seconds(60)));
    ASSERT_FALSE(controller.state().downloadStatus()) << *controller.state().downloadStatus();

    // The bytes of all files together, each counted once: they climb to the whole download and
    // never past it; then the tensors.
    const QRegularExpression downloading("^Downloading tiny: (.+) of (.+)$");
    const QString whole = QString::fromStdString(platform::formatByteCount(servedBytes));
    QString lastBytes;
    bool converting = false;
    for (const QString& status : statuses) {
        SCOPED_TRACE(status.toStdString());
        if (const auto match = downloading.match(status); match.hasMatch()) {
            EXPECT_FALSE(converting);
            EXPECT_TRUE(match.captured(2) == whole || lastBytes.isEmpty()) << "after the table's figure";
            lastBytes = match.captured(1);
        } else {
            EXPECT_TRUE(
                QRegularExpression("^Converting tiny: \\d+ of \\d+ tensors$").match(status).hasMatch());
            converting = true;
        }
    }
    EXPECT_EQ(lastBytes, whole);
    EXPECT_TRUE(converting);

    ASSERT_EQ(view.currentArea(), "list");
    ASSERT_EQ(view.list()->count(), 1);
    const QLabel* name = view.list()->itemWidget(view.list()->item(0))->findChild<QLabel*>("name");
    EXPECT_EQ(name->text(), "openai_whisper-tiny");
    EXPECT_EQ(view.offerPicker()->itemText(0), "tiny (154 MB, on disk)");
    EXPECT_FALSE(view.downloadButton()->isEnabled()) << "it is there already";
    const fs::path variant = downloads / "models/quorvaneinc/vocalith-coreml/openai_whisper-tiny";
    EXPECT_TRUE(fs::exists(variant / "TextDecoder.mlmodelc/model.gguf"));

    selectRows(view.list(), {0});
    view.deleteButton()->click();
    ASSERT_NE(view.confirmation(), nullptr);
    EXPECT_EQ(view.confirmation()->text(), "Delete 1 model?\nThis action cannot be undone.");
    for (QAbstractButton* button : view.confirmation()->buttons()) {
        if (button->text() == "Delete")
            button->click();
    }
    ASSERT_TRUE(shown(controller, "empty"));
    EXPECT_FALSE(fs::exists(variant));
    EXPECT_TRUE(fs::exists(variant.parent_path())) << "only the variant goes, not the repository";
    ASSERT_TRUE(
        until([&] { return view.offerPicker()->itemText(0).startsWith("tiny (154 MB download, needs "); }));
}

} // namespace
} // namespace velnote
