#include "processing/sessions/SessionOverallStatus.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/l10n/L10n.h"
#include "state/support/AppStateFixture.h"
#include "ui/monitor/CloseSessionConfirmView.h"
#include "ui/monitor/MonitorWidgets.h"
#include "ui/monitor/SessionListModel.h"
#include "ui/monitor/SessionMonitorView.h"
#include "ui/monitor/SessionMonitorWindowController.h"
#include "ui/monitor/SessionRowDelegate.h"
#include "ui/monitor/SessionRowWidget.h"
#include "ui/monitor/core/SessionRowFormatting.h"
#include "ui/monitor/support/FakeSessionMonitorServices.h"
#include "ui/shell/QtMainLoop.h"
#include "ui/shell/support/DarkPalette.h"
#include "ui/shell/support/QtTestApp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace velnote {
namespace {
namespace fs = std::filesystem;

// The text a tip shows: Qt reads a tip that looks like markup as rich text.
std::string shownTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip))
        return tip.toStdString();
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText().toStdString();
}

SessionStatusSnapshot snapshotAt(const fs::path& dir) {
    SessionStatusSnapshot s;
    s.id = dir;
    s.dirName = dir.filename().string();
    s.transcription.status = StepStatus::done;
    s.diarization.status = StepStatus::skipped;
    s.summary.status = StepStatus::done;
    s.config.transcription.whisperModel = "medium";
    return s;
}

class SessionMonitorWindowGuiTest : public testing::AppStateFixture {
  protected:
    void SetUp() override {
        bindMainDispatcherToQt(testing::qtTestApp());
        controller_ = std::make_unique<SessionMonitorWindowController>(SessionMonitorModel::Dependencies{
            .appState = &state(),
            .services = services_,
            .retry = {.settings = &settings_, .keychain = nullptr},
            .keychain = nullptr,
            .clock = &clock_,
            .openRetryDialog = {},
            .showSummary = [this](const SessionStatusSnapshot&,
                                  const SummaryVersion& v) { shown_.push_back(v); },
            .revealFolder = [this](const fs::path& dir) { revealed_.push_back(dir); },
            .openFile = [this](const fs::path& file) { opened_.push_back(file); },
        });
    }
    void TearDown() override {
        controller_.reset();
        QApplication::processEvents();
    }

    SessionMonitorView& view() { return *controller_->view(); }
    int page() { return view().content()->currentIndex(); }
    int rowOf(const fs::path& dir) { return view().listModel().rowOf(dir.string()); }
    // Row widgets alive in the list (findChildren would count every frame: the class has no meta object).
    int rowWidgets() {
        int count = 0;
        for (QWidget* child : view().listView()->viewport()->findChildren<QWidget*>())
            count += dynamic_cast<SessionRowWidget*>(child) != nullptr ? 1 : 0;
        return count;
    }

    // The drawn control of a collapsed row, in the list's viewport; none when the row does not show it.
    std::optional<SessionRowDelegate::Control> control(const fs::path& dir, RowPart part) {
        const int row = rowOf(dir);
        if (row < 0)
            return std::nullopt;
        const QRect rect = view().listView()->visualRect(view().listModel().index(row));
        const auto geometry =
            view().delegate().geometry(rect, view().listView()->font(), *view().listModel().entry(row).row);
        for (const auto& c : geometry.controls)
            if (c.part == part)
                return c;
        return std::nullopt;
    }
    void click(const fs::path& dir, RowPart part) {
        const auto c = control(dir, part);
        ASSERT_TRUE(c);
        QTest::mouseClick(view().listView()->viewport(), Qt::LeftButton, {}, c->rect.center());
    }

    std::shared_ptr<testing::FakeSessionMonitorServices> services_ =
        std::make_shared<testing::FakeSessionMonitorServices>();
    std::unique_ptr<SessionMonitorWindowController> controller_;
    std::vector<SummaryVersion> shown_;
    std::vector<fs::path> revealed_;
    std::vector<fs::path> opened_;
};

TEST_F(SessionMonitorWindowGuiTest, ShowsLoadingThenTheSectionedListAndKeepsItsStateWhenReopened) {
    controller_->show();
    EXPECT_EQ(view().windowTitle().toStdString(), "Session Status");
    EXPECT_EQ(page(), 0); // loading
    services_->finish("push");
    EXPECT_EQ(page(), 1); // no sessions

    auto saved = snapshotAt(dir_ / "2025-01-31T09-15-00Z");
    saved.isClosed = true;
    state().setSessionSnapshots({snapshotAt(dir_ / "2025-02-01T10-00-00Z"), saved});
    state().setProcessingSessionCount(1);
    QApplication::processEvents(); // widgets added to a shown window appear from the event loop
    EXPECT_EQ(page(), 2);
    ASSERT_GE(rowOf(dir_ / "2025-02-01T10-00-00Z"), 0);
    std::vector<std::string> texts;
    for (QLabel* label : view().findChildren<QLabel*>())
        if (label->isVisibleTo(&view()))
            texts.push_back(label->text().toStdString());
    const SessionListModel& list = view().listModel();
    for (int row = 0; row < list.rowCount(); ++row)
        for (const int role : {int(Qt::DisplayRole), SessionListModel::countTextRole})
            texts.push_back(list.index(row).data(role).toString().toStdString());
    for (const char* expected : {"Working / Unsaved", "Saved Sessions", "1 item", "⟳ 1 processing", "Status",
                                 "Transcription Model", "Summary AI Provider"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;

    QTest::keyClicks(view().search(), "zzz");
    EXPECT_EQ(page(), 2); // filtered to nothing: an empty list, not the placeholder
    EXPECT_EQ(view().model().filteredSnapshots().size(), 0u);

    // Ctrl+W while active hides it; showing again keeps the search.
    view().activateWindow();
    testing::processEventsUntil([&] { return QApplication::activeWindow() == &view(); },
                                std::chrono::seconds(2));
    if (QApplication::activeWindow() == &view()) {
        QTest::keySequence(&view(), QKeySequence::Close);
        EXPECT_FALSE(view().isVisible());
    } else {
        view().close();
    }
    controller_->show();
    EXPECT_TRUE(view().isVisible());
    EXPECT_EQ(view().search()->text().toStdString(), "zzz");
    EXPECT_EQ(view().model().filters().freeText, "zzz");

    view().findChild<QPushButton*>("reset")->click();
    EXPECT_EQ(view().search()->text().toStdString(), "");
    EXPECT_EQ(view().model().filteredSnapshots().size(), 2u);
    const QImage shot = view().grab().toImage();
    EXPECT_GT(shot.width(), 0);
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 8u) << "blank window";
}

TEST_F(SessionMonitorWindowGuiTest, RowButtonsFollowTheSessionAndStopRunsOnce) {
    state().setSessionSnapshots({});
    controller_->show();
    services_->finish("push");
    auto running = snapshotAt(dir_ / "r");
    running.isRunning = true;
    running.transcription.status = StepStatus::running;
    state().setSessionSnapshots({running});
    QApplication::processEvents();
    const fs::path dir = dir_ / "r";
    ASSERT_GE(rowOf(dir), 0);
    EXPECT_TRUE(control(dir, RowPart::stop));
    for (const RowPart hidden :
         {RowPart::retry, RowPart::remove, RowPart::close, RowPart::del, RowPart::open})
        EXPECT_FALSE(control(dir, hidden)) << static_cast<int>(hidden);

    click(dir, RowPart::stop);
    click(dir, RowPart::stop);
    testing::processEventsUntil([&] { return services_->count("stop") > 0; });
    QApplication::processEvents();
    EXPECT_EQ(services_->count("stop"), 1u);
    EXPECT_FALSE(control(dir, RowPart::stop)->enabled);
    services_->finish("stop");
    EXPECT_TRUE(control(dir, RowPart::stop)->enabled);
}

// A session that cannot be read is listed, marked damaged with the reader's error; only its folder
// and its deletion are offered.
TEST_F(SessionMonitorWindowGuiTest, ADamagedSessionShowsItsErrorAndOffersItsFolder) {
    controller_->show();
    services_->finish("push");
    SessionStatusSnapshot damaged;
    damaged.id = dir_ / "2025-01-31T09-15-00Z";
    damaged.dirName = damaged.id.filename().string();
    damaged.damage = "invalid JSON: unexpected end of input";
    state().setSessionSnapshots({damaged, snapshotAt(dir_ / "good")});
    QApplication::processEvents();
    ASSERT_GE(rowOf(damaged.id), 0);

    const auto& row = *view().listModel().entry(rowOf(damaged.id)).row;
    const QRect rect = view().listView()->visualRect(view().listModel().index(rowOf(damaged.id)));
    EXPECT_TRUE(view().delegate().geometry(rect, view().listView()->font(), row).subtitle.isValid());
    EXPECT_EQ(SessionRowFormatting::subtitleText(row.snapshot()), damaged.damage);
    EXPECT_EQ(SessionOverallStatus::label(SessionOverallStatus::of(row.snapshot())), "Damaged");
    for (const RowPart hidden :
         {RowPart::retry, RowPart::stop, RowPart::remove, RowPart::close, RowPart::open})
        EXPECT_FALSE(control(damaged.id, hidden)) << static_cast<int>(hidden);
    EXPECT_TRUE(control(damaged.id, RowPart::del));
    click(damaged.id, RowPart::reveal);
    EXPECT_EQ(revealed_, std::vector<fs::path>{damaged.id});
    EXPECT_TRUE(control(dir_ / "good", RowPart::retry)) << "the readable session keeps its actions";
}

// A headline is the summary's own text: the collapsed row's tip shows it as typed, and no markup in
// it makes Qt read the file it names.
TEST_F(SessionMonitorWindowGuiTest, ACollapsedRowsTipShowsTheHeadlineAsTyped) {
    auto snapshot = snapshotAt(dir_ / "s");
    snapshot.summaryHeadline = "<img src=\"x.png\"> Plan";
    state().setSessionSnapshots({snapshot});
    controller_->show();
    ASSERT_TRUE(testing::processEventsUntil([&] { return rowOf(snapshot.id) >= 0; }));
    const auto& row = *view().listModel().entry(rowOf(snapshot.id)).row;
    const QRect rect = view().listView()->visualRect(view().listModel().index(rowOf(snapshot.id)));
    const QRect subtitle = view().delegate().geometry(rect, view().listView()->font(), row).subtitle;
    ASSERT_TRUE(subtitle.isValid());
    QWidget* viewport = view().listView()->viewport();
    QHelpEvent help(QEvent::ToolTip, subtitle.center(), viewport->mapToGlobal(subtitle.center()));
    QApplication::sendEvent(viewport, &help);
    EXPECT_EQ(shownTip(QToolTip::text()), *SessionRowFormatting::subtitleText(row.snapshot()));
    EXPECT_NE(QToolTip::text().toStdString().find("&lt;img"), std::string::npos);
    QToolTip::hideText();
}

TEST_F(SessionMonitorWindowGuiTest, ExpandedRowShowsDetailsAndTheVersionMenu) {
    const fs::path dir = dir_ / "s";
    fs::create_directories(dir / "summary_versions");
    std::ofstream(dir / "summary.md") << "# now";
    std::ofstream(dir / "summary_versions" / "2025-01-01T00-00-00Z.md") << "# then";
    auto snapshot = snapshotAt(dir);
    snapshot.hasLock = true;
    snapshot.summary.error = " ";
    snapshot.summaryHeadline = "<b>Plan</b>";
    state().setExpandedSessionID(dir); // as a failure notification does before showing the window
    state().setSessionSnapshots({snapshot});
    controller_->show();
    SessionRowWidget* row = view().row(dir);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->model().expanded());
    EXPECT_FALSE(state().expandedSessionID()); // consumed
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return view().row(dir)->findChild<QToolButton*>("viewMenu")->isVisibleTo(view().row(dir)); }));
    row = view().row(dir);
    QMenu* menu = row->findChild<QToolButton*>("viewMenu")->menu();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text().toStdString(),
              L10n::localized("L10n.SummaryVersion.latest", "最新"));
    menu->actions()[1]->trigger();
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_FALSE(shown_[0].isLatest);
    EXPECT_NE(row->findChild<QLabel*>("lockLine"), nullptr);
    auto* subtitle = row->findChild<QLabel*>("subtitle");
    EXPECT_EQ(subtitle->textFormat(), Qt::PlainText); // a headline is never read as markup
    EXPECT_EQ(subtitle->text().toStdString(), "<b>Plan</b>");
    EXPECT_EQ(shownTip(subtitle->toolTip()), "<b>Plan</b>");
    // Collapsed, the row is drawn again and its widget goes.
    row->toggleExpanded();
    EXPECT_FALSE(view().listModel().entry(rowOf(dir)).row->expanded());
    EXPECT_EQ(view().row(dir), nullptr);
}

// A folder the user named oddly is one line of plain text in both forms of its row, its long end
// giving way instead of widening the window.
TEST_F(SessionMonitorWindowGuiTest, AnOddFolderNameIsOneLineOfPlainText) {
    const std::string name = "<b>bold\nsecond line " + std::string(200, 'x') + "END";
    const fs::path dir = dir_ / name;
    state().setSessionSnapshots({snapshotAt(dir)});
    controller_->show();
    const int row = rowOf(dir);
    ASSERT_GE(row, 0);
    const QString listed = view().listModel().data(view().listModel().index(row), Qt::DisplayRole).toString();
    EXPECT_FALSE(listed.contains(QLatin1Char('\n'))) << listed.toStdString();
    EXPECT_TRUE(listed.startsWith(QStringLiteral("<b>bold second line"))) << listed.toStdString();

    view().listModel().toggleExpanded(row);
    ASSERT_TRUE(testing::processEventsUntil([&] { return view().row(dir) != nullptr; }));
    auto* label = dynamic_cast<ElidedLabel*>(view().row(dir)->findChild<QLabel*>("name"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), listed);
    EXPECT_LE(view().layout()->minimumSize().width(), 560);
    EXPECT_TRUE(testing::processEventsUntil([&] { return label->shownText().endsWith(QChar(0x2026)); }))
        << label->shownText().toStdString();
}

// The session whose recording had no screen text says so on its row and why in its details, also
// when told while the row is open; other sessions say nothing.
TEST_F(SessionMonitorWindowGuiTest, ASessionWithoutScreenTextSaysWhy) {
    fs::create_directories(dir_ / "recorded");
    const fs::path dir = fs::canonical(dir_ / "recorded");
    const fs::path other = dir.parent_path() / "other";
    const std::string why = "Screen text is off for this recording: the desktop portal did not answer.";
    state().setExpandedSessionID(dir);
    state().setSessionSnapshots({snapshotAt(dir), snapshotAt(other)});
    controller_->show();
    ASSERT_NE(view().row(dir), nullptr);
    state().beginActiveSession(dir_ / "recorded", SessionConfig{});
    state().tellScreenTextOff(why);
    state().endActiveSession();

    const auto reason = [&]() -> std::string {
        SessionRowWidget* row = view().row(dir);
        auto* label = row ? row->findChild<QLabel*>("screenTextOff") : nullptr;
        return label ? label->text().toStdString() : std::string();
    };
    EXPECT_TRUE(testing::processEventsUntil([&] { return reason() == why; })) << reason();
    const auto& list = view().listModel();
    EXPECT_EQ(list.screenTextOff(list.entry(rowOf(dir)).row->snapshot()), why);
    EXPECT_EQ(list.screenTextOff(list.entry(rowOf(other)).row->snapshot()), std::nullopt);
}

// A transcript a retry replaced stays within reach of the session's row.
TEST_F(SessionMonitorWindowGuiTest, ExpandedRowOpensAnEarlierTranscript) {
    const fs::path dir = dir_ / "s";
    fs::create_directories(dir / "transcript_versions");
    std::ofstream(dir / "transcript.txt") << "[mic] worse\n";
    std::ofstream(dir / "transcript_versions" / "2025-01-01T00-00-00Z.txt") << "[mic] good\n";
    std::ofstream(dir / "transcript_versions" / "2025-01-01T00-00-00Z.raw.txt") << "good\n";
    state().setExpandedSessionID(dir);
    state().setSessionSnapshots({snapshotAt(dir)});
    controller_->show();
    ASSERT_TRUE(testing::processEventsUntil([&] {
        return view().row(dir) && view().row(dir)->findChild<QWidget*>("transcriptVersions") != nullptr;
    }));
    const auto buttons =
        view().row(dir)->findChild<QWidget*>("transcriptVersions")->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1) << "the raw text is no transcript of its own";
    buttons[0]->click();
    EXPECT_EQ(opened_, std::vector<fs::path>{dir / "transcript_versions" / "2025-01-01T00-00-00Z.txt"});
}

TEST_F(SessionMonitorWindowGuiTest, LongTextsNeitherWidenTheWindowNorCutTheHeadlinesEnd) {
    auto snapshot = snapshotAt(dir_ / "long");
    snapshot.config.transcription.whisperModel =
        "large-v3-v20240930_626MB-converted-locally-with-a-long-name";
    std::string headline;
    for (int i = 0; i < 40; ++i)
        headline += "word" + std::to_string(i) + " ";
    snapshot.summaryHeadline = headline + "END";
    snapshot.recordingDuration = 138.0;
    state().setSessionSnapshots({snapshot});
    controller_->show();
    EXPECT_LE(view().layout()->minimumSize().width(), 560);

    view().resize(1400, 480);
    const int row = rowOf(dir_ / "long");
    ASSERT_GE(row, 0);
    const auto shownText = [&] {
        return view().delegate().shownSubtitle(view().listView()->visualRect(view().listModel().index(row)),
                                               view().listView()->font(), *view().listModel().entry(row).row);
    };
    // The X server confirms the new size and the layout follows it asynchronously.
    const QFontMetrics metrics(view().listView()->font());
    const auto shownWidth = [&] { return metrics.horizontalAdvance(shownText()); };
    EXPECT_TRUE(
        testing::processEventsUntil([&] { return shownWidth() > 400; })) // it uses the room the row has
        << shownWidth();
    const QString shown = shownText();
    EXPECT_TRUE(shown.startsWith(QChar(0x2026))) << shown.toStdString(); // the beginning gives way
    EXPECT_TRUE(shown.endsWith(QStringLiteral("END"))) << shown.toStdString();
    // The same line in the expanded row.
    view().listModel().toggleExpanded(row);
    ASSERT_TRUE(testing::processEventsUntil([&] { return view().row(dir_ / "long") != nullptr; }));
    auto* label = dynamic_cast<ElidedLabel*>(view().row(dir_ / "long")->findChild<QLabel*>("subtitle"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(testing::processEventsUntil([&] { return label->shownText().startsWith(QChar(0x2026)); }))
        << label->shownText().toStdString();
    EXPECT_TRUE(label->shownText().endsWith(QStringLiteral("END"))) << label->shownText().toStdString();
}

// A failure's text is shown whole, however many lines it wraps to, at the width the window has.
TEST_F(SessionMonitorWindowGuiTest, AStepErrorIsShownWholeInTheExpandedRow) {
    const fs::path dir = dir_ / "failed";
    auto snapshot = snapshotAt(dir);
    snapshot.summary.status = StepStatus::failed;
    std::string error = "The summary model is not on this computer.";
    for (int i = 0; i < 12; ++i)
        error +=
            " Get the file from the model hub and put it in the models folder (" + std::to_string(i) + ").";
    snapshot.summary.error = error + "\nOr choose a model file in Preferences.";
    state().setExpandedSessionID(dir);
    state().setSessionSnapshots({snapshot});
    controller_->show();
    view().resize(560, 900);
    QLabel* label = nullptr;
    const auto fits = [&] {
        SessionRowWidget* row = view().row(dir);
        label = row ? row->findChild<QLabel*>("stepError") : nullptr;
        if (label == nullptr || !label->isVisible())
            return false;
        const int needed = label->heightForWidth(label->width());
        const QRect shown = label->rect().translated(label->mapTo(view().listView()->viewport(), QPoint()));
        return label->height() >= needed && view().listView()->viewport()->rect().contains(shown) &&
               needed >= 4 * label->fontMetrics().lineSpacing();
    };
    EXPECT_TRUE(testing::processEventsUntil(fits)) << "the label and its row take every line";
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), *snapshot.summary.error);
}

// A step's error and the row's Delete button were a fixed red, faint on a dark window, and a row
// kept the colours of the theme it was built in when the desktop switched.
TEST_F(SessionMonitorWindowGuiTest, ARowsRedTextsReadOnALightAndADarkThemeAndFollowASwitch) {
    const fs::path dir = dir_ / "failed";
    auto snapshot = snapshotAt(dir);
    snapshot.summary.status = StepStatus::failed;
    snapshot.summary.error = "The summary model is not on this computer.";
    state().setExpandedSessionID(dir);
    state().setSessionSnapshots({snapshot});
    controller_->show();
    const QPalette light = QApplication::palette();
    const auto texts = [&] {
        SessionRowWidget* row = view().row(dir);
        auto* error = row ? row->findChild<QLabel*>("stepError") : nullptr;
        auto* del = row ? row->findChild<QPushButton*>("delete") : nullptr;
        return error && del && error->isVisible() ? std::vector<QWidget*>{error, del}
                                                  : std::vector<QWidget*>{};
    };
    for (const bool dark : {true, false}) {
        testing::switchApplicationPalette(dark ? testing::darkPalette() : light);
        ASSERT_TRUE(testing::processEventsUntil([&] { return !texts().empty(); }));
        const QColor window = QApplication::palette().color(QPalette::Window);
        for (QWidget* text : texts()) {
            const QColor drawn = text->palette().color(text->foregroundRole());
            EXPECT_GE(testing::contrastRatio(drawn, window), 4.5)
                << text->objectName().toStdString() << " " << drawn.name().toStdString() << " on "
                << window.name().toStdString();
        }
    }
    QApplication::setPalette(light);
}

// The desktop switched between light and dark with the window open: the filter bar kept the card
// it was built with, and the list's notes and the close sheet's message the old theme's grey.
TEST_F(SessionMonitorWindowGuiTest, TextsFollowASwitchOfTheThemeWithTheWindowOpen) {
    const QPalette light = QApplication::palette();
    // Set once before: a later switch reaches only the windows, as on a desktop whose theme gives
    // no palettes per kind of widget, and the widgets under a style sheet hear of it from nobody.
    QApplication::setPalette(light);
    state().setSessionSnapshots({snapshotAt(dir_ / "a")});
    controller_->show();
    services_->finish("push");
    QApplication::processEvents();
    click(dir_ / "a", RowPart::close);
    CloseSessionConfirmView* sheet = view().openCloseSheet();
    ASSERT_NE(sheet, nullptr);
    const auto faint = [&] {
        return (testing::faintLabels(*view().window()) + testing::faintLabels(*sheet))
            .join(", ")
            .toStdString();
    };
    const auto inks = [&] {
        std::map<QString, QString> inks;
        for (QLabel* label : view().window()->findChildren<QLabel*>())
            inks[label->text()] = label->palette().color(label->foregroundRole()).name(QColor::HexArgb);
        return inks;
    };
    const auto builtLight = inks();

    testing::switchApplicationPalette(testing::darkPalette());
    EXPECT_EQ(faint(), "");
    auto* filterBar = view().findChild<QWidget*>("filterBar");
    ASSERT_NE(filterBar, nullptr);
    EXPECT_LT(testing::drawnBackground(*view().window(), *filterBar).lightnessF(), 0.5);
    testing::switchApplicationPalette(light);
    EXPECT_TRUE(inks() == builtLight); // the light theme's colours again

    testing::switchApplicationPalette(testing::darkPalette());
    state().setSessionSnapshots({});
    ASSERT_TRUE(testing::processEventsUntil([&] { return page() == 1; })); // no sessions
    EXPECT_EQ(faint(), "");
    QApplication::setPalette(light);
}

TEST_F(SessionMonitorWindowGuiTest, CloseSheetAndDeleteAlertAnswerThroughTheModel) {
    state().setSessionSnapshots({snapshotAt(dir_ / "a")});
    controller_->show();
    QApplication::processEvents();
    click(dir_ / "a", RowPart::close);
    CloseSessionConfirmView* sheet = view().openCloseSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->deleteMediaOption()->isChecked());
    EXPECT_FALSE(sheet->note()->isVisibleTo(sheet));
    sheet->deleteMediaOption()->click();
    EXPECT_TRUE(sheet->note()->isVisibleTo(sheet));
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_EQ(services_->calls.back(), "close-media");
    QApplication::processEvents();
    EXPECT_EQ(view().openCloseSheet(), nullptr);

    // A second sheet starts with the option off again; Escape cancels.
    view().model().requestClose(snapshotAt(dir_ / "a"));
    ASSERT_NE(view().openCloseSheet(), nullptr);
    EXPECT_FALSE(view().openCloseSheet()->deleteMediaOption()->isChecked());
    QTest::keyClick(view().openCloseSheet(), Qt::Key_Escape);
    EXPECT_FALSE(view().model().closeTarget());
    EXPECT_EQ(services_->count("close"), 0u);

    services_->finish("close-media");
    click(dir_ / "a", RowPart::del);
    QMessageBox* alert = view().openAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text().toStdString(), "This will permanently delete a.");
    alert->button(QMessageBox::Cancel) ? alert->button(QMessageBox::Cancel)->click() : alert->reject();
    QApplication::processEvents();
    EXPECT_EQ(services_->count("delete"), 0u);
    EXPECT_FALSE(view().model().deleteConfirmation());
}

// Rows used to answer the mouse alone, and assistive tools read them only as their date.
TEST_F(SessionMonitorWindowGuiTest, ARowIsDrivenByTheKeyboardAlone) {
    const fs::path dir = dir_ / "a";
    fs::create_directories(dir);
    std::ofstream(dir / "summary.md") << "# now";
    state().setSessionSnapshots({snapshotAt(dir)});
    controller_->show();
    QListView& list = *view().listView();
    ASSERT_TRUE(testing::processEventsUntil([&] { return rowOf(dir) >= 0 && control(dir, RowPart::view); }));
    const QModelIndex index = view().listModel().index(rowOf(dir));
    const QString spoken = index.data(Qt::AccessibleTextRole).toString();
    EXPECT_TRUE(spoken.contains(
        QString::fromStdString(SessionOverallStatus::label(SessionOverallStatus::of(snapshotAt(dir))))))
        << spoken.toStdString();

    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Down);
    QTest::keyClick(&list, Qt::Key_Down);
    ASSERT_EQ(list.currentIndex().row(), index.row());
    QTest::keyClick(&list, Qt::Key_Return);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !shown_.empty(); }));
    EXPECT_TRUE(shown_.front().isLatest);

    QTest::keyClick(&list, Qt::Key_Delete);
    QMessageBox* alert = view().openAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text().toStdString(), "This will permanently delete a.");
    alert->reject();
    QApplication::processEvents();
    EXPECT_EQ(services_->count("delete"), 0u);

    QTest::keyClick(&list, Qt::Key_Menu);
    QMenu* menu = view().openRowMenu();
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> items;
    for (const QAction* item : menu->actions())
        items.push_back(item->text().toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"View", "Retry", "Close", "Delete", "Open in File Manager"}));
    menu->actions().back()->trigger();
    EXPECT_EQ(revealed_, std::vector<fs::path>{dir});
    menu->close();

    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_TRUE(view().listModel().entry(index.row()).row->expanded());

    // Tab leaves the list for the window's next control.
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Tab);
    EXPECT_NE(view().window()->focusWidget(), &list);
}

TEST_F(SessionMonitorWindowGuiTest, TenThousandSessionsAreRowsOfOneModelAndAPublicationRedrawsOnlyItsRow) {
    std::vector<SessionStatusSnapshot> all;
    for (int i = 0; i < 10000; ++i)
        all.push_back(snapshotAt(dir_ / ("s" + std::to_string(i))));
    state().setExpandedSessionID(dir_ / "s42");
    state().setSessionSnapshots(all);
    controller_->show();
    QApplication::processEvents();
    SessionListModel& list = view().listModel();
    EXPECT_EQ(list.rowCount(), 10001); // the section header and one row per session
    EXPECT_EQ(rowWidgets(), 1);
    EXPECT_NE(view().row(dir_ / "s42"), nullptr);

    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    all[7000].summaryHeadline = "Budget";
    state().setSessionSnapshots(all);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), rowOf(dir_ / "s7000"));
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), rowOf(dir_ / "s7000"));
    EXPECT_EQ(inserted.size() + removed.size() + reset.size(), 0);

    // The prompt texts a row leaves out change nothing it shows.
    changed.clear();
    all[7000].config.summary.resolvedPrompt = "Summarize the budget.";
    state().setSessionSnapshots(all);
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(list.entry(rowOf(dir_ / "s7000")).row->snapshot().config.summary.resolvedPrompt, "");

    // A saved session moves to its own section; the others stay where they are.
    changed.clear();
    all[5].isClosed = true;
    state().setSessionSnapshots(all);
    EXPECT_EQ(list.rowCount(), 10002);
    EXPECT_EQ(list.entry(rowOf(dir_ / "s5") - 1).kind, SessionListModel::Kind::savedHeader);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(changed.size(), 1); // the working header's count

    // A filter keystroke applies at once and the expanded row keeps its widget.
    QTest::keyClicks(view().search(), "s4");
    EXPECT_EQ(list.rowCount(), 1 + 1 + 10 + 100 + 1000);
    QApplication::processEvents(); // a closed editor goes from the event loop
    EXPECT_EQ(rowWidgets(), 1);
    EXPECT_NE(view().row(dir_ / "s42"), nullptr);
    view().model().resetFilters();
    EXPECT_EQ(list.rowCount(), 10002);

    // A session changed while the filter hid it comes back as it is now.
    QTest::keyClicks(view().search(), "s41");
    all[7000].summaryHeadline = "Hiring";
    state().setSessionSnapshots(all);
    view().model().resetFilters();
    ASSERT_GE(rowOf(dir_ / "s7000"), 0);
    EXPECT_EQ(list.entry(rowOf(dir_ / "s7000")).row->snapshot().summaryHeadline, "Hiring");

    // Keys typed on the list run no type-ahead over the ten thousand rows.
    view().listView()->setFocus();
    const QModelIndex current = view().listView()->currentIndex();
    QTest::keyClicks(view().listView(), "s9");
    EXPECT_EQ(view().listView()->currentIndex(), current);
}

// Rows kept while a filter hides them come back in the published order and as published, whether
// the way back is one reset (a filter with many gaps) or a few insertions, and whatever the list
// did meanwhile: a session changed, one gone, one new, two that swapped places.
TEST_F(SessionMonitorWindowGuiTest, AFilterThatReturnsToTheFullListShowsEveryRowInOrderAndUpToDate) {
    std::vector<SessionStatusSnapshot> all;
    for (int i = 0; i < 300; ++i) {
        all.push_back(snapshotAt(dir_ / ("s" + std::to_string(i))));
        all.back().isClosed = i % 3 == 0;
        all.back().summaryHeadline = "Headline " + std::to_string(i);
    }
    all[20].summary.status = StepStatus::failed;
    all[21].summary.status = StepStatus::failed;
    state().setSessionSnapshots(all);
    controller_->show();
    QApplication::processEvents();
    SessionListModel& list = view().listModel();
    const auto expectRowsOf = [&](const std::vector<SessionStatusSnapshot>& shown) {
        std::vector<std::string> wanted;
        std::vector<std::string> rows;
        for (const bool closed : {false, true}) {
            wanted.push_back(closed ? "saved section" : "working section");
            for (const auto& s : shown)
                if (s.isClosed == closed)
                    wanted.push_back(s.dirName + ": " + s.summaryHeadline.value_or(""));
        }
        for (int row = 0; row < list.rowCount(); ++row) {
            const auto& e = list.entry(row);
            rows.push_back(e.kind == SessionListModel::Kind::session
                               ? e.row->snapshot().dirName + ": " +
                                     e.row->snapshot().summaryHeadline.value_or("")
                           : e.kind == SessionListModel::Kind::savedHeader ? "saved section"
                                                                           : "working section");
            EXPECT_EQ(list.rowOf(std::string(e.key())), row);
        }
        EXPECT_EQ(rows, wanted);
    };
    // Each row keeps its state (its versions, its stop guard) with its own session.
    std::map<std::string, const SessionRowModel*> rowModels;
    for (int row = 0; row < list.rowCount(); ++row)
        rowModels[std::string(list.entry(row).key())] = list.entry(row).row.get();
    const std::function<void()> filters[] = {
        [&] { view().model().setFreeTextFilter("s1"); },
        [&] { view().model().setStatusFilter(SessionStatusSnapshot::OverallStatus::failed); },
    };
    for (const auto& filter : filters) {
        filter();
        all[250].summaryHeadline = "Changed while hidden";
        all.erase(all.begin() + 251);
        all.insert(all.begin(), snapshotAt(dir_ / ("new" + std::to_string(&filter - filters))));
        std::swap(all[100], all[200]);
        state().setSessionSnapshots(all);
        view().model().resetFilters();
        SCOPED_TRACE(list.rowCount());
        expectRowsOf(all);
        for (int row = 0; row < list.rowCount(); ++row) {
            const auto kept = rowModels.find(std::string(list.entry(row).key()));
            if (kept != rowModels.end()) {
                EXPECT_EQ(list.entry(row).row.get(), kept->second) << list.entry(row).key();
            }
        }
    }
}

} // namespace
} // namespace velnote
