#include "platform/concurrency/MainDispatcher.h"
#include "platform/fs/Files.h"
#include "platform/notifications/FileManagerReveal.h"
#include "platform/settings/SettingsStore.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/folder/SummaryVersionStore.h"
#include "session/l10n/L10n.h"
#include "state/AppState.h"
#include "support/FakeFileManager.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"
#include "ui/controls/ModelPickerField.h"
#include "ui/preview/ResummarizePanel.h"
#include "ui/preview/SummaryPreviewParts.h"
#include "ui/preview/SummaryPreviewView.h"
#include "ui/preview/SummaryPreviewWindowController.h"
#include "ui/preview/markdown/MarkdownPreviewWebView.h"
#include "ui/preview/markdown/PreviewUrlScheme.h"
#include "ui/shell/QtMainLoop.h"
#include "ui/shell/support/DarkPalette.h"
#include "ui/shell/support/QtTestApp.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QWebEnginePage>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

class FakeQueue final : public ResummarizeQueue {
  public:
    std::future<void> retrySummaryOnly(const fs::path& sessionDir) override {
        retried.push_back(sessionDir);
        return ready();
    }
    std::future<void> pushSnapshotsForced() override { return ready(); }
    std::vector<fs::path> retried;

  private:
    static std::future<void> ready() {
        std::promise<void> done;
        done.set_value();
        return done.get_future();
    }
};

// The web engine's shared memory the process maps read-only: the drawing surfaces of its pages.
int pageSurfaceMappings() {
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        if (line.find(" r--s ") != std::string::npos &&
            line.find("/dev/shm/.org.chromium.") != std::string::npos)
            ++count;
    return count;
}

// The web engine's processes this one started, and theirs: the zygotes and the pages' renderers.
int webEngineProcesses() {
    std::map<long, long> parents;
    std::map<long, std::string> commands;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        parents[std::stol(pid)] = parent;
        std::ifstream command(entry.path() / "cmdline");
        std::getline(command, commands[std::stol(pid)], '\0');
    }
    std::set<long> family{static_cast<long>(::getpid())};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents)
            if (family.contains(parent) && family.insert(pid).second)
                grew = true;
    }
    return static_cast<int>(std::count_if(family.begin(), family.end(), [&](long pid) {
        return commands[pid].find("QtWebEngineProcess") != std::string::npos;
    }));
}

class SummaryPreviewWindowGuiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bindMainDispatcherToQt(testing::qtTestApp());
        session_ = dir_ / "2025-01-31T09-15-00Z";
        fs::create_directories(session_ / "summary_versions");
        SessionMetadata metadata;
        metadata.config.summary.provider = "openai";
        SessionMetadataStore::write(metadata, session_);
        platform::writeFileAtomically(session_ / "summary.md", "# Latest\n\nBody");
        platform::writeFileAtomically(
            session_ / "summary_config.json",
            R"({"provider":"openai","model":"gpt-4.1","outputLanguage":"ja","userNote":"n"})");
        platform::writeFileAtomically(session_ / "summary_versions" / "2025-01-30T08-00-00Z.md", "# Old");
        snapshot_.id = session_;
        snapshot_.dirName = session_.filename().string();
        snapshot_.config.summary.provider = "openai";
        snapshot_.recordingDuration = 307;

        SummaryPreviewWindowController::setStateDependencies({
            .appState = &appState_,
            .defaults = UserDefaults(settings_),
            .queue = queue_,
            .showSessionMonitor = [this] { ++monitorShown_; },
        });
    }
    void TearDown() override {
        for (const SummaryVersion& v : SummaryVersionStore::allVersions(session_))
            SummaryPreviewWindowController::closeWindow(v.url);
        QApplication::processEvents();
        SummaryPreviewWindowController::setStateDependencies({});
        MarkdownPreviewWebView::setMemoryRelease({});
    }

    std::vector<SummaryVersion> versions() const { return SummaryVersionStore::allVersions(session_); }

    // The session monitor's "View" names the latest file alone, without its date or run.
    static SummaryVersion asTheMonitorAsks(SummaryVersion version) {
        if (version.isLatest) {
            version.createdAt = SummaryVersion::kDistantPast;
            version.runConfig.reset();
        }
        return version;
    }

    SummaryPreviewView& showLoaded(const SummaryVersion& version) {
        SummaryPreviewWindowController::show(snapshot_, version);
        auto* window = SummaryPreviewWindowController::openWindow(version.url);
        EXPECT_NE(window, nullptr);
        SummaryPreviewView& view = window->view();
        EXPECT_TRUE(testing::processEventsUntil([&] { return !view.state().isLoadingFile(); }));
        return view;
    }

    // Closes the version's window and waits until its page has been deleted.
    static bool closeAndWait(const SummaryVersion& version, const QPointer<MarkdownPreviewWebView>& page) {
        SummaryPreviewWindowController::closeWindow(version.url);
        return testing::processEventsUntil(
            [&] {
                // As the application's event loop does; outside one, Qt keeps what deleteLater let go.
                QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return page.isNull();
            },
            seconds(30));
    }

    testing::TempDir dir_;
    fs::path session_;
    SessionStatusSnapshot snapshot_;
    platform::SettingsStore settings_{dir_ / "settings.json"};
    AppState appState_{AppState::Dependencies{.settings = &settings_}};
    std::shared_ptr<FakeQueue> queue_ = std::make_shared<FakeQueue>();
    int monitorShown_ = 0;
};

TEST_F(SummaryPreviewWindowGuiTest, OneWindowPerVersionFileClosedByTheCloseKey) {
    const auto all = versions();
    SummaryPreviewWindowController::show(snapshot_, all[0]);
    auto* latest = SummaryPreviewWindowController::openWindow(all[0].url);
    ASSERT_NE(latest, nullptr);
    SessionStatusSnapshot other = snapshot_;
    other.dirName = "different snapshot";
    SummaryPreviewWindowController::show(other, all[0]);
    EXPECT_EQ(SummaryPreviewWindowController::openWindow(all[0].url), latest);
    EXPECT_EQ(latest->windowTitle().toStdString(), "Summary — 2025-01-31T09-15-00Z");

    SummaryPreviewWindowController::show(snapshot_, all[1]);
    auto* archived = SummaryPreviewWindowController::openWindow(all[1].url);
    ASSERT_NE(archived, nullptr);
    EXPECT_NE(archived, latest);
    EXPECT_EQ(archived->windowTitle().toStdString(),
              "Summary [" + all[1].label() + "] — 2025-01-31T09-15-00Z");
    EXPECT_EQ(archived->size(), QSize(860, 600));

    archived->activateWindow();
    ASSERT_TRUE(testing::processEventsUntil([&] { return QApplication::activeWindow() == archived; }));
    QTest::keySequence(archived, QKeySequence::Close);
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return SummaryPreviewWindowController::openWindow(all[1].url) == nullptr; }));
    EXPECT_EQ(SummaryPreviewWindowController::openWindow(all[0].url), latest);

    SummaryPreviewWindowController::show(snapshot_, all[1]);
    EXPECT_NE(SummaryPreviewWindowController::openWindow(all[1].url), nullptr);
}

// A closed window goes with its page, not only out of sight; once the last has gone, the allocator
// gives back what the engine freed.
TEST_F(SummaryPreviewWindowGuiTest, ClosingTheLastWindowLetsItsPageGoAndGivesTheMemoryBack) {
    auto releases = std::make_shared<int>(0);
    MarkdownPreviewWebView::setMemoryRelease([releases] { ++*releases; });
    std::vector<QPointer<MarkdownPreviewWebView>> pages;
    for (const SummaryVersion& version : versions()) {
        SummaryPreviewView& view = showLoaded(asTheMonitorAsks(version));
        ASSERT_NE(view.webView(), nullptr);
        pages.emplace_back(view.webView());
        ASSERT_TRUE(testing::processEventsUntil([&] { return pages.back()->isPageLoaded(); }, seconds(30)));
    }
    const bool drawsIntoSharedMemory = pageSurfaceMappings() > 0;
    ASSERT_TRUE(closeAndWait(versions()[1], pages[1]));
    ASSERT_TRUE(closeAndWait(versions()[0], pages[0]));
    EXPECT_TRUE(testing::processEventsUntil([&] { return *releases > 0; }, seconds(60)));
    EXPECT_EQ(*releases, 1);
    if (drawsIntoSharedMemory) {
        EXPECT_TRUE(testing::processEventsUntil([] { return pageSurfaceMappings() == 0; }, seconds(30)));
    }
}

// The picker names the version shown from the window's opening (it was blank when the window was
// opened from the session monitor), and the sidebar tells the run that made it, not the session's
// settings of today.
TEST_F(SummaryPreviewWindowGuiTest, ThePickerAndTheSidebarNameTheShownVersion) {
    platform::writeFileAtomically(
        session_ / "summary_versions" / "2025-01-30T08-00-00Z.json",
        R"({"provider":"ollama","model":"llama3","outputLanguage":"en","userNote":""})");
    for (const SummaryVersion& version : versions()) {
        SummaryPreviewView& view = showLoaded(asTheMonitorAsks(version));
        EXPECT_EQ(view.versionPicker()->currentText().toStdString(), version.label());
        const QStringList rows = view.sidebar()->rows();
        const std::string model = version.isLatest ? "gpt-4.1" : "llama3";
        EXPECT_TRUE(rows.contains(QString::fromStdString("Model: " + model)))
            << rows.join(" | ").toStdString();
    }
}

// The web engine's processes (102 MB of helpers stayed for the rest of the run) end with the last
// page, and come back for the next.
TEST_F(SummaryPreviewWindowGuiTest, ClosingTheLastWindowEndsTheWebEnginesProcesses) {
    if (!PreviewUrlScheme::webSandboxIsOff())
        GTEST_SKIP() << "with the sandbox on, the engine's helpers stay for the application's run";
    for (int opening = 0; opening < 2; ++opening) {
        const SummaryVersion version = versions().front();
        QPointer<MarkdownPreviewWebView> page(showLoaded(version).webView());
        ASSERT_TRUE(testing::processEventsUntil([&] { return page && page->isPageLoaded(); }, seconds(30)));
        EXPECT_GT(webEngineProcesses(), 0) << "opening " << opening;
        ASSERT_TRUE(closeAndWait(version, page));
        EXPECT_TRUE(testing::processEventsUntil([] { return webEngineProcesses() == 0; }, seconds(60)))
            << "opening " << opening << ": " << webEngineProcesses() << " processes left";
    }
}

TEST_F(SummaryPreviewWindowGuiTest, LatestWindowReopensWithItsFrame) {
    const auto all = versions();
    SummaryPreviewWindowController::show(snapshot_, all[0]);
    auto* window = SummaryPreviewWindowController::openWindow(all[0].url);
    window->resize(1000, 700);
    // The window system answers the resize in its own time: the frame is stored once it has.
    ASSERT_TRUE(testing::processEventsUntil([&] {
        const std::string frame = settings_.string("SummaryPreview-2025-01-31T09-15-00Z").value_or("");
        return frame.find(" 1000 700 ") != std::string::npos;
    }));
    SummaryPreviewWindowController::closeWindow(all[0].url);
    QApplication::processEvents();

    SummaryPreviewWindowController::show(snapshot_, all[0]);
    EXPECT_EQ(SummaryPreviewWindowController::openWindow(all[0].url)->size(), QSize(1000, 700));
}

// A damaged settings file: a frame whose far edge lies past the largest coordinate overflowed when
// the window took it. Such a frame is not used; the window opens on the screen.
TEST_F(SummaryPreviewWindowGuiTest, AFrameBeyondAnyScreenIsNotUsed) {
    const SummaryVersion latest = versions()[0];
    for (const char* frame : {"2147483000 0 1000 700", "0 2147483000 1000 700", "0 0 2147483647 700",
                              "-2147483000 0 1000 700", "100 100 1000 9999999999"}) {
        settings_.set("SummaryPreview-2025-01-31T09-15-00Z", frame);
        SummaryPreviewWindowController::show(snapshot_, latest);
        auto* window = SummaryPreviewWindowController::openWindow(latest.url);
        ASSERT_NE(window, nullptr) << frame;
        EXPECT_TRUE(window->screen()->availableGeometry().intersects(window->geometry()))
            << frame << ": " << window->geometry().x() << " " << window->geometry().width();
        SummaryPreviewWindowController::closeWindow(latest.url);
        QApplication::processEvents();
    }
}

TEST_F(SummaryPreviewWindowGuiTest, ArchivedVersionIsReadOnlyAndTheLatestIsEditedWithSaving) {
    const auto all = versions();
    SummaryPreviewView& archived = showLoaded(all[1]);
    EXPECT_TRUE(archived.readOnlyBadge()->isVisibleTo(&archived));
    EXPECT_FALSE(archived.resummarizeButton()->isVisibleTo(&archived));
    EXPECT_TRUE(archived.openVersionButton()->isVisibleTo(&archived));
    EXPECT_TRUE(archived.versionPicker()->isVisibleTo(&archived));
    archived.sourceTab()->click();
    EXPECT_EQ(archived.content()->currentWidget(), archived.sourceText());
    EXPECT_EQ(archived.sourceText()->toPlainText(), "# Old");

    SummaryPreviewView& latest = showLoaded(all[0]);
    EXPECT_FALSE(latest.readOnlyBadge()->isVisibleTo(&latest));
    EXPECT_FALSE(latest.openVersionButton()->isVisibleTo(&latest));
    ASSERT_TRUE(latest.runConfigBar()->isVisibleTo(&latest));
    EXPECT_EQ(latest.runConfigBar()->texts(), (QStringList{"OpenAI API", "gpt-4.1", "ja"}));
    EXPECT_EQ(latest.runConfigBar()->noteTip(), "n");
    latest.sourceTab()->click();
    ASSERT_EQ(latest.content()->currentWidget(), latest.sourceEditor());
    latest.sourceEditor()->setPlainText("# Edited");
    EXPECT_TRUE(latest.savingIndicator()->isVisibleTo(&latest));
    ASSERT_TRUE(testing::processEventsUntil([&] { return !latest.savingIndicator()->isVisibleTo(&latest); }));
    EXPECT_EQ(platform::readFile(session_ / "summary.md"), "# Edited");
    EXPECT_FALSE(latest.savingIndicator()->isVisibleTo(&latest));
}

// Each key used to convert and hand over the whole text (megabytes for a long summary): now the
// text goes to the summary once typing pauses, or at once when the window closes or the tab
// changes, and nothing typed is lost.
TEST_F(SummaryPreviewWindowGuiTest, TypedKeysReachTheSummaryWhenTypingPausesOrTheWindowCloses) {
    SummaryPreviewView& view = showLoaded(versions()[0]);
    view.sourceTab()->click();
    QPlainTextEdit* editor = view.sourceEditor();
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, "ab");
    EXPECT_EQ(view.state().markdownSource(), "# Latest\n\nBody"); // not per key
    EXPECT_TRUE(view.savingIndicator()->isVisibleTo(&view));
    ASSERT_TRUE(testing::processEventsUntil([&] { return !view.savingIndicator()->isVisibleTo(&view); }));
    EXPECT_EQ(platform::readFile(session_ / "summary.md"), "# Latest\n\nBodyab");
    // A key typed and taken back leaves the saved text, and says nothing is being saved.
    QTest::keyClicks(editor, "x");
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !view.savingIndicator()->isVisibleTo(&view); }));

    QTest::keyClicks(editor, "c");
    view.previewTab()->click();
    EXPECT_EQ(view.state().markdownSource(), "# Latest\n\nBodyabc");
    view.sourceTab()->click();
    QTest::keyClicks(editor, "d");
    SummaryPreviewWindowController::closeWindow(versions()[0].url);
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return platform::readFile(session_ / "summary.md") == "# Latest\n\nBodyabcd"; }));
}

// The editor took Tab as a character: a keyboard user who went into it could not leave it.
TEST_F(SummaryPreviewWindowGuiTest, TabLeavesTheMarkdownEditorAndTypesNothing) {
    SummaryPreviewView& view = showLoaded(versions()[0]);
    view.sourceTab()->click();
    QPlainTextEdit* editor = view.sourceEditor();
    editor->setFocus(Qt::TabFocusReason);
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_NE(view.window()->focusWidget(), editor);
    EXPECT_EQ(editor->toPlainText(), "# Latest\n\nBody");
}

// Quitting leaves the windows open until the process ends: nothing closes them, so the last keys
// typed were never saved.
TEST_F(SummaryPreviewWindowGuiTest, KeysTypedJustBeforeQuittingAreSaved) {
    SummaryPreviewView& view = showLoaded(versions()[0]);
    view.sourceTab()->click();
    QPlainTextEdit* editor = view.sourceEditor();
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, "ab");
    SummaryPreviewWindowController::saveEditsBeforeQuit(std::chrono::seconds(10));
    EXPECT_EQ(platform::readFile(session_ / "summary.md"), "# Latest\n\nBodyab");

    // Closed just before: the window is deleted on a later turn of the loop, which never comes.
    QTest::keyClicks(editor, "c");
    SummaryPreviewWindowController::closeWindow(versions()[0].url);
    SummaryPreviewWindowController::saveEditsBeforeQuit(std::chrono::seconds(10));
    EXPECT_EQ(platform::readFile(session_ / "summary.md"), "# Latest\n\nBodyabc");
}

TEST_F(SummaryPreviewWindowGuiTest, PreviewTabShowsTheRenderedSummary) {
    SummaryPreviewView& view = showLoaded(versions()[0]);
    view.resize(1000, 700);
    ASSERT_NE(view.webView(), nullptr);
    EXPECT_EQ(view.content()->currentWidget(), view.webView());
    EXPECT_EQ(view.webView()->lastMarkdown(), "# Latest\n\nBody");
    ASSERT_TRUE(testing::processEventsUntil([&] { return view.webView()->isPageLoaded(); }, seconds(30)));
}

// The page's "Reload" used to show the text the window first loaded, whatever the file held since.
TEST_F(SummaryPreviewWindowGuiTest, ReloadShowsTheFileAsItIsNow) {
    SummaryPreviewView& view = showLoaded(versions()[0]);
    MarkdownPreviewWebView* page = view.webView();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(testing::processEventsUntil([&] { return page->isPageLoaded(); }, seconds(30)));
    const auto heading = [&] {
        std::optional<QString> text;
        page->page()->runJavaScript("document.querySelector('h1')?.textContent ?? ''",
                                    [&](const QVariant& value) { text = value.toString(); });
        testing::processEventsUntil([&] { return text.has_value(); }, seconds(20));
        return text.value_or(QString());
    };
    ASSERT_TRUE(testing::processEventsUntil([&] { return heading() == "Latest"; }, seconds(20)));

    platform::writeFileAtomically(session_ / "summary.md", "# Changed on disk\n\nNew body");
    page->pageAction(QWebEnginePage::Reload)->trigger(); // what the context menu's item does
    EXPECT_TRUE(testing::processEventsUntil([&] { return heading() == "Changed on disk"; }, seconds(20)))
        << heading().toStdString();
    EXPECT_EQ(view.state().markdownSource(), "# Changed on disk\n\nNew body");
    view.sourceTab()->click();
    EXPECT_EQ(view.sourceEditor()->toPlainText(), "# Changed on disk\n\nNew body");
}

// A file manager that hangs held the window for the five seconds of its call: the window's events
// now go on while the file manager holds the call and its caller still waits for the answer.
TEST_F(SummaryPreviewWindowGuiTest, AFileManagerThatDoesNotAnswerLeavesTheWindowWorking) {
    testing::PrivateSessionBus bus;
    testing::FakeFileManager manager(testing::FakeFileManager::Answers::whenReleased);
    SummaryPreviewView& view = showLoaded(versions()[0]);
    const auto name =
        QString::fromStdString(L10n::localized("L10n.Common.openInFinder", "Open in File Manager"));
    QToolButton* reveal = nullptr;
    for (auto* button : view.findChildren<QToolButton*>())
        if (button->accessibleName() == name)
            reveal = button;
    ASSERT_NE(reveal, nullptr);

    reveal->click();
    ASSERT_TRUE(testing::processEventsUntil([&] { return manager.holdsACall(); }, seconds(30)));
    EXPECT_TRUE(manager.callersStillWait());
    manager.release();
    EXPECT_EQ(manager.uris(), std::vector{platform::FileManagerReveal::fileUri(session_ / "summary.md")});
}

// A long summary is made into the editor's text away from it; until all of it is in, nothing typed
// can land and nothing is saved, so the file never loses its end to a half-filled editor.
TEST_F(SummaryPreviewWindowGuiTest, LongSummaryFillsTheEditorWithoutAPartialSave) {
    std::string text;
    for (int i = 0; text.size() < 1'500'000; ++i)
        text += "| " + std::to_string(i) + " | 会議 ✓ |\n";
    platform::writeFileAtomically(session_ / "summary.md", text);
    SummaryPreviewView& view = showLoaded(versions()[0]);
    QPlainTextEdit* editor = view.sourceEditor();

    view.sourceTab()->click();
    ASSERT_EQ(view.content()->currentWidget(), editor);
    EXPECT_TRUE(editor->isReadOnly());
    QTest::keyClicks(editor, "x");
    ASSERT_TRUE(testing::processEventsUntil([&] { return !editor->isReadOnly(); }, seconds(60)));
    EXPECT_EQ(editor->toPlainText().toStdString(), text);
    EXPECT_EQ(editor->document()->defaultFont(), editor->font())
        << "the long text shows in the editor's font";
    EXPECT_FALSE(editor->document()->isUndoAvailable());
    EXPECT_FALSE(view.state().isSaving());

    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, "y");
    ASSERT_TRUE(testing::processEventsUntil([&] { return !view.savingIndicator()->isVisibleTo(&view); }));
    EXPECT_EQ(platform::readFile(session_ / "summary.md"), text + "y");

    // A text read again while the editor is still being filled replaces the one on its way in.
    const auto readAgain = [&](const std::string& replacement) {
        platform::writeFileAtomically(session_ / "summary.md", replacement);
        view.state().reload();
    };
    readAgain("# First\n" + text);
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return editor->isReadOnly() && !view.state().isLoadingFile(); }));
    const std::string second = "# Second\n" + text.substr(0, text.find('\n', 900'000) + 1);
    readAgain(second);
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return !editor->isReadOnly() && editor->toPlainText().toStdString() == second; }, seconds(60)));
}

TEST_F(SummaryPreviewWindowGuiTest, PanelOffersTheModelControlOfTheProviderAndStartsTheRequest) {
    SummaryPreviewView& view = showLoaded(versions()[0]);
    EXPECT_FALSE(view.resummarizePanel()->isVisibleTo(&view));
    view.resummarizeButton()->click();
    ASSERT_TRUE(view.resummarizePanel()->isVisibleTo(&view));
    ResummarizePanel& panel = *view.resummarizePanel();
    EXPECT_EQ(panel.providerPicker()->currentData().toString(), "openai");
    EXPECT_NE(dynamic_cast<ModelPickerField*>(panel.modelControl()), nullptr);

    auto choose = [&](const char* provider) {
        const int index = panel.providerPicker()->findData(QString::fromLatin1(provider));
        ASSERT_GE(index, 0);
        panel.providerPicker()->setCurrentIndex(index);
        emit panel.providerPicker()->activated(index);
    };
    choose("claude_cli");
    auto* typed = dynamic_cast<QLineEdit*>(panel.modelControl());
    ASSERT_NE(typed, nullptr);
    QTest::keyClicks(typed, "opus");
    EXPECT_EQ(view.state().selections().selectedClaudeCLIModel, "opus");
    choose("gemini");
    EXPECT_EQ(panel.modelControl(), nullptr);
    choose("claude_cli");
    QTest::keyClicks(panel.noteEditor(), "Focus");

    panel.startButton()->click();
    EXPECT_FALSE(panel.startButton()->isEnabled());
    EXPECT_EQ(panel.startButton()->text(), "Running...");
    ASSERT_TRUE(testing::processEventsUntil([&] { return monitorShown_ == 1; }));
    EXPECT_EQ(queue_->retried, std::vector<fs::path>{session_});
    const SessionMetadata written = SessionMetadataStore::read(session_);
    EXPECT_EQ(written.config.summary.provider, "claude_cli");
    EXPECT_EQ(written.config.summary.providerModel, "opus");
    EXPECT_EQ(written.config.summary.userNote, "Focus");
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return SummaryPreviewWindowController::openWindow(session_ / "summary.md") == nullptr; }));
    EXPECT_EQ(appState_.expandedSessionID(), session_);
}

TEST_F(SummaryPreviewWindowGuiTest, PanelSlidesInAndOutWithTheButton) {
    SummaryPreviewView& view = showLoaded(versions()[0]);
    QWidget* row = view.resummarizePanel()->parentWidget();
    view.resummarizeButton()->click();
    EXPECT_TRUE(row->isVisibleTo(&view));
    ASSERT_TRUE(testing::processEventsUntil([&] {
        return row->maximumHeight() == QWIDGETSIZE_MAX && row->height() >= row->sizeHint().height();
    }));
    view.resummarizeButton()->click();
    EXPECT_TRUE(row->isVisibleTo(&view)); // on its way out
    EXPECT_TRUE(testing::processEventsUntil([&] { return !row->isVisibleTo(&view); }));
    EXPECT_EQ(row->maximumHeight(), QWIDGETSIZE_MAX);
}

TEST_F(SummaryPreviewWindowGuiTest, SidebarShowsTheSessionFacts) {
    SummaryMetadataSidebar withDuration(snapshot_);
    const QStringList rows = withDuration.rows();
    EXPECT_TRUE(rows.contains("SESSION SUMMARY: 2025-01-31T09-15-00Z"));
    EXPECT_TRUE(rows.contains("Recording length: 0:05:07"));
    EXPECT_TRUE(rows.contains("Provider: OpenAI API")) << rows.join(" | ").toStdString();
    EXPECT_TRUE(rows.contains("Output language: Default"));

    snapshot_.recordingDuration.reset();
    snapshot_.config.summary.provider = "local"; // once shown as it is stored
    SummaryMetadataSidebar without(snapshot_);
    for (const QString& row : without.rows())
        EXPECT_FALSE(row.startsWith("Recording length"));
    EXPECT_TRUE(without.rows().contains("Provider: llama.cpp local LLM"))
        << without.rows().join(" | ").toStdString();
}

// The sidebar's headings and row names and the run's chips are secondary text: dimmer than the
// values, yet readable in a light and a dark theme (they were drawn in a shading colour, nearly the
// card's own on a dark theme).
TEST_F(SummaryPreviewWindowGuiTest, SecondaryTextsAreReadableInALightAndADarkTheme) {
    const QPalette light = QApplication::palette();
    for (const QPalette& palette : {light, testing::darkPalette()}) {
        QApplication::setPalette(palette);
        SummaryMetadataSidebar sidebar(snapshot_);
        sidebar.resize(sidebar.sizeHint().expandedTo(QSize(240, 40)));
        EXPECT_EQ(testing::faintLabels(sidebar).join(", ").toStdString(), "")
            << palette.color(QPalette::Window).name().toStdString();
        QWidget chips;
        chips.setAutoFillBackground(true);
        auto* row = new QHBoxLayout(&chips);
        row->addWidget(makeChip(QStringLiteral("gpt-4.1"), &chips));
        row->addWidget(makeChip(QStringLiteral("en"), &chips));
        chips.resize(chips.sizeHint().expandedTo(QSize(240, 40)));
        EXPECT_EQ(testing::faintLabels(chips).join(", ").toStdString(), "")
            << palette.color(QPalette::Window).name().toStdString();
    }
    QApplication::setPalette(light);
}

// The desktop switched between light and dark while the window was open: the cards and the
// secondary texts (the version's note, the run's chips, the sidebar's headings and names) kept the
// colours of the theme the window was opened in, grey on a dark window; the values took the new
// theme's light text on a card left light; the texts under a style sheet kept their old colour.
TEST_F(SummaryPreviewWindowGuiTest, TextsStayReadableWhenTheThemeSwitchesWithTheWindowOpen) {
    const QPalette light = QApplication::palette();
    // Set once before: a later switch reaches only the windows, as on a desktop whose theme gives
    // no palettes per kind of widget, and the widgets under a style sheet hear of it from nobody.
    QApplication::setPalette(light);
    fs::remove_all(session_ / "summary_versions"); // the only version: its note instead of the picker
    SummaryPreviewView& view = showLoaded(versions().at(0));
    ASSERT_TRUE(view.versionLabel()->isVisibleTo(&view));
    ASSERT_FALSE(view.findChildren<QLabel*>("chip").isEmpty());
    view.resummarizeButton()->click();
    QWidget* panelRow = view.resummarizePanel()->parentWidget();
    ASSERT_TRUE(testing::processEventsUntil([&] { return panelRow->maximumHeight() == QWIDGETSIZE_MAX; }));
    for (const QPalette& palette : {testing::darkPalette(), light}) {
        testing::switchApplicationPalette(palette);
        EXPECT_EQ(testing::faintLabels(*view.window()).join(", ").toStdString(), "")
            << palette.color(QPalette::Window).name().toStdString();
    }
    QApplication::setPalette(light);
}

// Long names used to widen the sidebar beyond its column, which then scrolled sideways.
TEST_F(SummaryPreviewWindowGuiTest, LongNamesAreCutAtTheSidebarColumn) {
    snapshot_.dirName = std::string(120, 'x');
    snapshot_.config.summary.providerModel = "vendor/" + std::string(120, 'm');
    SummaryMetadataSidebar sidebar(snapshot_);
    EXPECT_TRUE(sidebar.rows().contains(QString::fromStdString("SESSION SUMMARY: " + snapshot_.dirName)));
    EXPECT_LE(sidebar.minimumSizeHint().width(), 230);
}

// A folder name is shown on one line in the title and the sidebar, its control characters
// written out, as in the session list.
TEST_F(SummaryPreviewWindowGuiTest, AFolderNameWithControlCharactersShowsOnOneLine) {
    snapshot_.dirName = "Team\nsync\t\x1b[2J";
    const std::string shown = "Team sync \\u{001B}[2J";
    const auto all = versions();
    SummaryPreviewWindowController::show(snapshot_, all[0]);
    auto* window = SummaryPreviewWindowController::openWindow(all[0].url);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle().toStdString(), "Summary — " + shown);
    SummaryMetadataSidebar sidebar(snapshot_);
    EXPECT_TRUE(sidebar.rows().contains(QString::fromStdString("SESSION SUMMARY: " + shown)))
        << sidebar.rows().join(" | ").toStdString();
}

// Provider, model and note come from the session's files: what looks like markup shows as typed.
TEST_F(SummaryPreviewWindowGuiTest, TextsFromTheFilesThatLookLikeMarkupShowAsTyped) {
    const std::string markup = "<img src=\"/etc/passwd\"><b>x</b>";
    RunConfigBar bar;
    bar.show(
        SummaryRunConfig{.provider = markup, .model = markup, .outputLanguage = "ja", .userNote = markup});
    snapshot_.config.summary.provider = markup;
    SummaryMetadataSidebar sidebar(snapshot_);
    EXPECT_TRUE(bar.texts().contains(QString::fromStdString(markup)));
    EXPECT_EQ(bar.noteTip(), QString::fromStdString(markup));
    for (const QWidget* parent : {static_cast<QWidget*>(&bar), static_cast<QWidget*>(&sidebar)}) {
        for (const QLabel* label : parent->findChildren<QLabel*>()) {
            if (label->text().contains('<')) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            }
            EXPECT_FALSE(label->toolTip().contains("<img")) << label->toolTip().toStdString();
        }
    }
}

// The only version's label names the run's provider and model as the summary's files give them.
TEST_F(SummaryPreviewWindowGuiTest, AnOnlyVersionsLabelShowsTheRunAsTyped) {
    fs::remove_all(session_ / "summary_versions");
    const std::string markup = "<img src=\"/etc/passwd\"><b>x</b>";
    platform::writeFileAtomically(
        session_ / "summary_config.json",
        R"({"provider":"<img src=\"/etc/passwd\"><b>x</b>","model":"m","outputLanguage":"ja","userNote":""})");
    SummaryPreviewView& view = showLoaded(versions().at(0));
    ASSERT_TRUE(view.versionLabel()->isVisibleTo(&view));
    EXPECT_TRUE(view.versionLabel()->text().contains(QString::fromStdString(markup)))
        << view.versionLabel()->text().toStdString();
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        if (label->text().contains(QString::fromStdString(markup))) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
}

} // namespace
} // namespace velnote
