#include "platform/fs/Files.h"
#include "processing/sessions/SessionOverallStatus.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/folder/SummaryVersionStore.h"
#include "session/support/FakeSecretStore.h"
#include "shell/MenuActions.h"
#include "shell/support/ShellFakes.h"
#include "state/support/AppStateFixture.h"
#include "support/ChildProcess.h"
#include "support/InlineExecutor.h"
#include "support/LayoutInspector.h"
#include "support/PrivateDisplay.h"
#include "support/QueuedExecutor.h"
#include "support/TempDir.h"
#include "ui/controls/KeyboardFocusStyle.h"
#include "ui/models/AboutWindowController.h"
#include "ui/models/ListEditorWindowControllers.h"
#include "ui/models/ModelManagementWindowController.h"
#include "ui/monitor/RetryProviderSelectionWindowController.h"
#include "ui/monitor/SessionListModel.h"
#include "ui/monitor/SessionMonitorView.h"
#include "ui/monitor/SessionMonitorWindowController.h"
#include "ui/monitor/SessionRowDelegate.h"
#include "ui/monitor/core/SessionRowFormatting.h"
#include "ui/monitor/support/FakeSessionMonitorServices.h"
#include "ui/preview/SummaryPreviewView.h"
#include "ui/preview/SummaryPreviewWindowController.h"
#include "ui/preview/markdown/MarkdownPreviewWebView.h"
#include "ui/preview/support/NoResummarizeQueue.h"
#include "ui/recording/RecordingFloatingView.h"
#include "ui/recording/RecordingFloatingWindowController.h"
#include "ui/settings/PreferencesWindowController.h"
#include "ui/shell/MenuAccessibility.h"
#include "ui/shell/MenuBarController.h"
#include "ui/shell/QtMainLoop.h"
#include "ui/shell/support/QtTestApp.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>

namespace velnote {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A run of one test in a child: the interface language is fixed per process, and the screen is
// the display's.
bool childRun() {
    return std::getenv("VELNOTE_TEST_LAYOUT_CHILD") != nullptr;
}

// The screens besides the tests' own 1280x800 one: a small laptop's, and a high-density screen
// at scale 2 (its 2560x1600 pixels are 1280x800 for the windows, each drawn twice as large).
struct ScreenVariant {
    const char* name;
    const char* screen;
    const char* scale;
};
constexpr ScreenVariant kOtherScreens[] = {{"1024x600", "1024x600x24", "1"},
                                           {"scale-2", "2560x1600x24", "2"}};

// Runs the current test again in a child under `locale`, on `display` (empty: this one) at `scale`.
bool passesInAChild(const char* locale, const std::string& display, const ScreenVariant* variant) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    testing::ScopedEnv language("LANG", locale);
    testing::ScopedEnv all("LC_ALL", std::nullopt);
    testing::ScopedEnv messages("LC_MESSAGES", std::nullopt);
    testing::ScopedEnv mark("VELNOTE_TEST_JAPANESE", std::string(locale).starts_with("ja")
                                                         ? std::optional<std::string>("1")
                                                         : std::nullopt);
    testing::ScopedEnv child("VELNOTE_TEST_LAYOUT_CHILD", "1");
    std::optional<testing::ScopedEnv> screen, scale, shots;
    if (variant != nullptr) {
        screen.emplace("DISPLAY", display);
        scale.emplace("QT_SCALE_FACTOR", variant->scale);
        shots.emplace("VELNOTE_LAYOUT_SCREEN", variant->name);
    }
    testing::ChildProcess run(
        {"/proc/self/exe", std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
    return run.wait() == 0;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "\n  " + line;
    return text;
}

class WindowLayoutGuiTest : public testing::AppStateFixture {
  protected:
    void SetUp() override {
        bindMainDispatcherToQt(testing::qtTestApp());
        installKeyboardFocusStyle(testing::qtTestApp()); // as the shell does
        if (!testing::hasDisplay())
            GTEST_SKIP() << "needs the 1280x800 display of scripts/test-services";
    }
    void TearDown() override {
        if (childRun() || ::testing::Test::IsSkipped())
            return;
        EXPECT_TRUE(passesInAChild("ja_JP.UTF-8", {}, nullptr)) << "the Japanese interface";
        for (const ScreenVariant& variant : kOtherScreens) {
            const testing::PrivateDisplay display(variant.screen, testing::PrivateDisplay::Manager::openbox);
            ASSERT_FALSE(display.name().empty()) << "no display of " << variant.screen;
            for (const char* locale : {"en_US.UTF-8", "ja_JP.UTF-8"})
                EXPECT_TRUE(passesInAChild(locale, display.name(), &variant))
                    << variant.name << ", " << locale;
        }
    }

    // Inspects the shown window, saves its picture, and fails with each fault found.
    void checkAboutWindow() {
        AboutWindowController controller(
            {.resources = [this]() -> std::optional<fs::path> { return dir_.path(); },
             .executable = [this]() -> std::optional<fs::path> { return dir_ / "velnote"; },
             .open = [](const QUrl&) {}});
        controller.show();
        check(controller.window(), "about");
    }
    // Qt's own 5 s for a window to show or become active is a verdict a busy machine can miss: the
    // limit here only ends a test whose window never comes.
    static constexpr int kWindowWaitMs = 60000;
    void check(QWidget& window, const std::string& name) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWindowWaitMs)) << name;
        settle();
        testing::LayoutInspector::saveShot(window, name);
        auto faults = inspector_.inspect(window);
        for (std::string& fault : inspector_.inspectAccessibleTree(window))
            faults.push_back(std::move(fault));
        // A panel that never takes the focus from the program the user works in has none to show.
        if (!window.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)) {
            window.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&window, kWindowWaitMs)) << name;
            for (std::string& fault : testing::LayoutInspector::inspectFocus(window))
                faults.push_back(std::move(fault));
            for (std::string& fault : testing::LayoutInspector::inspectTabCycle(window))
                faults.push_back(std::move(fault));
        }
        EXPECT_TRUE(faults.empty()) << name << " (" << L10n::interfaceLanguage() << "):" << joined(faults);
    }
    // Layouts and queued fittings run from the event loop.
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QTest::qWait(20);
        }
    }

    testing::LayoutInspector inspector_;
};

// Whether the screen shows more than one colour where `widget` is: what the user sees, not what
// the widget would render into a picture of its own.
bool drawnOnScreen(QWidget& widget) {
    const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
    const QImage shot =
        widget.screen()->grabWindow(0, origin.x(), origin.y(), widget.width(), widget.height()).toImage();
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            if (shot.pixel(x, y) != shot.pixel(0, 0))
                return true;
    return false;
}

// --- the recording panel ---

class RecordingPanelLayoutGuiTest : public WindowLayoutGuiTest {
  protected:
    RecordingFloatingWindowController& controller() {
        if (!controller_) {
            RecordingFloatingWindowController::Dependencies dependencies;
            dependencies.state = &state();
            dependencies.settings = &settings_;
            dependencies.view.clock = &clock_;
            dependencies.view.voiceProcessingAvailable = [] { return true; };
            dependencies.view.actions = RecordingWindowActions{
                .restartMicCapture = [] {},
                .changeMicrophone = [](std::optional<std::string>) {},
                .restartSystemAudioCapture = [] {},
                .captureScreenshotOCR = [] {},
                .showRegionPicker = [] {},
                .stopRecording = [] {},
                .showSessionSettings = [] {},
                .openFolder = [](const fs::path&) {},
            };
            controller_ = std::make_unique<RecordingFloatingWindowController>(std::move(dependencies));
        }
        return *controller_;
    }
    std::unique_ptr<RecordingFloatingWindowController> controller_;
};

TEST_F(RecordingPanelLayoutGuiTest, EverySectionFitsWhenOpened) {
    controller();
    state().setRecordingState(RecordingState::recording());
    // Lines already written before the section is first opened.
    state().updateLiveTranscriptLines({"[00:00:01] Good morning, everyone.", "[00:00:04] Let's start."});
    QWidget& panel = *controller().panel();
    RecordingFloatingView& view = *controller().view();
    check(panel, "recording-default");
    const int top = panel.geometry().top();
    for (const char* id : {"volume", "activity", "transcription", "summary"}) {
        for (const char* other : {"volume", "activity", "transcription", "summary"})
            if (view.openSectionIds().contains(other))
                view.section(other)->headerButton()->click();
        view.section(id)->headerButton()->click();
        check(panel, std::string("recording-") + id);
        const QRect available = panel.screen()->availableGeometry();
        EXPECT_TRUE(panel.geometry().top() == top || panel.frameGeometry().bottom() >= available.bottom() - 1)
            << id << ": a grown panel keeps its top edge while it fits below it";
    }
    // Every section open: the panel grows up to the screen's height, moving up, and then its
    // sections scroll; the action row with Stop stays on the screen.
    for (const char* id : {"volume", "activity", "transcription", "summary"})
        if (!view.openSectionIds().contains(id))
            view.section(id)->headerButton()->click();
    check(panel, "recording-all");
    const QRect actions(view.actionRow()->mapToGlobal(QPoint(0, 0)), view.actionRow()->size());
    EXPECT_TRUE(panel.screen()->availableGeometry().contains(actions))
        << "the action row at " << actions.y() << "+" << actions.height();
    auto* transcript = view.section("transcription")->findChild<QPlainTextEdit*>();
    ASSERT_NE(transcript, nullptr);
    view.section("transcription")->headerButton()->click();
    settle();
    EXPECT_TRUE(transcript->toPlainText().contains("Let's start."))
        << transcript->toPlainText().toStdString();
    EXPECT_GE(transcript->height(), 3 * transcript->fontMetrics().lineSpacing());
}

// --- the main window of a desktop without a tray ---

TEST_F(WindowLayoutGuiTest, WithoutATrayHostTheMainWindowShowsAndFits) {
    testing::Calls calls;
    testing::FakeRecorder recorder(calls);
    ShellWindows windows = testing::fakeWindows(calls);
    MenuActions actions({.appState = &state(),
                         .recorder = &recorder,
                         .windows = &windows,
                         .configForNewRecording = [] { return SessionConfig{}; },
                         .apiKeyPresent = [](SummaryProvider) { return true; }});
    MenuBarController menu(
        {.appState = &state(), .actions = &actions, .quit = [] {}, .trayHostPresent = [] { return false; }});
    menu.setup();
    ASSERT_NE(menu.mainWindow(), nullptr);
    check(*menu.mainWindow(), "main-window");
}

// The tray menu's items are read by assistive tools while it is open, as a window of the
// application's (where the desktop's tray host shows the menu itself, it reads it from the bus).
TEST_F(WindowLayoutGuiTest, TheTrayMenuIsReadWhileOpen) {
    exposeMenusToAssistiveTools(testing::qtTestApp());
    testing::Calls calls;
    testing::FakeRecorder recorder(calls);
    ShellWindows windows = testing::fakeWindows(calls);
    MenuActions actions({.appState = &state(),
                         .recorder = &recorder,
                         .windows = &windows,
                         .configForNewRecording = [] { return SessionConfig{}; },
                         .apiKeyPresent = [](SummaryProvider) { return true; }});
    MenuBarController tray(
        {.appState = &state(), .actions = &actions, .quit = [] {}, .trayHostPresent = [] { return true; }});
    tray.setup();
    QMenu& menu = *tray.menu();
    menu.popup(QPoint(200, 200));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_NE(application, nullptr);
    bool listed = false;
    for (int i = 0; i < application->childCount(); ++i)
        listed = listed || (application->child(i) != nullptr && application->child(i)->object() == &menu);
    EXPECT_TRUE(listed) << "the open menu is not among the application's windows";
    const auto faults = inspector_.inspectAccessibleTree(menu);
    EXPECT_TRUE(faults.empty()) << "tray menu (" << L10n::interfaceLanguage() << "):" << joined(faults);
    menu.close();
}

// --- the session monitor ---

SessionStatusSnapshot sessionAt(const fs::path& dir, int index) {
    SessionStatusSnapshot s;
    s.id = dir;
    s.dirName = dir.filename().string();
    s.isRunning = index % 3 == 0;
    s.transcription.status = s.isRunning ? StepStatus::running : StepStatus::done;
    s.diarization.status = StepStatus::skipped;
    s.summary.status = s.isRunning ? StepStatus::pending : StepStatus::done;
    s.isClosed = index % 2 == 1;
    s.recordingDuration = 3725.0 + index;
    s.summaryHeadline = "Quarterly planning with the design team";
    s.config.transcription.whisperModel = "medium";
    return s;
}

class SessionMonitorLayoutGuiTest : public WindowLayoutGuiTest {
  protected:
    void SetUp() override {
        WindowLayoutGuiTest::SetUp();
        if (IsSkipped())
            return;
        controller_ = std::make_unique<SessionMonitorWindowController>(SessionMonitorModel::Dependencies{
            .appState = &state(),
            .services = services_,
            .retry = {.settings = &settings_, .keychain = nullptr},
            .keychain = nullptr,
            .clock = &clock_,
            .openRetryDialog = {},
            .showSummary = [](const SessionStatusSnapshot&, const SummaryVersion&) {},
            .revealFolder = [](const fs::path&) {},
        });
    }
    void TearDown() override {
        controller_.reset();
        QApplication::processEvents();
        WindowLayoutGuiTest::TearDown();
    }

    // What a painted row shows: the badge's whole word and the subtitle's start.
    void checkRows(SessionMonitorView& view, const std::string& name) {
        QListView& list = *view.listView();
        const SessionListModel& model = view.listModel();
        std::vector<std::string> faults;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QRect rect = list.visualRect(model.index(row));
            if (!list.viewport()->rect().intersects(rect))
                continue;
            const auto& entry = model.entry(row);
            const QString caption = model.index(row).data(SessionListModel::countTextRole).toString();
            inspector_.checkText(caption, "header count", list, faults);
            if (QRegularExpression(QStringLiteral("^1 [a-z]+s$")).match(caption).hasMatch())
                faults.push_back("a plural after one: \"" + caption.toStdString() + "\"");
            inspector_.checkText(model.index(row).data(Qt::DisplayRole).toString(), "header", list, faults);
            if (entry.kind != SessionListModel::Kind::session || entry.row->expanded())
                continue;
            const auto geometry = view.delegate().geometry(rect, list.font(), *entry.row);
            QFont badge = list.font();
            badge.setPointSizeF(badge.pointSizeF() * 0.75);
            badge.setWeight(QFont::DemiBold);
            const QString status = QString::fromStdString(
                SessionOverallStatus::label(SessionOverallStatus::of(entry.row->snapshot())));
            if (QFontMetrics(badge).horizontalAdvance(status) > geometry.badge.width())
                faults.push_back("badge \"" + status.toStdString() + "\" is clipped to " +
                                 std::to_string(geometry.badge.width()) + " px");
            const auto full = SessionRowFormatting::subtitleText(entry.row->snapshot());
            const QString shown = view.delegate().shownSubtitle(rect, list.font(), *entry.row);
            if (full && shown != QString::fromStdString(*full))
                faults.push_back("subtitle shown as \"" + shown.toStdString() + "\"");
            // The "・" of a subtitle and Japanese are drawn in a taller fallback font.
            const QString name =
                QString::fromStdString(SessionRowFormatting::formattedName(entry.row->snapshot().dirName));
            for (const auto& [what, text, box, scale] :
                 {std::tuple{"name", name, geometry.name, 1.0},
                  std::tuple{"subtitle", shown, geometry.subtitle, 0.85}}) {
                QFont font = list.font();
                font.setPointSizeF(font.pointSizeF() * scale);
                const int needed = QFontMetrics(font).boundingRect(box, Qt::AlignLeft, text).height();
                if (needed > box.height())
                    faults.push_back(std::string(what) + " line is " + std::to_string(box.height()) +
                                     " px high for " + std::to_string(needed) + " px of text: \"" +
                                     text.toStdString() + "\"");
            }
            for (const auto& control : geometry.controls)
                inspector_.checkText(control.text, "row button", list, faults);
        }
        EXPECT_TRUE(faults.empty()) << name << " rows (" << L10n::interfaceLanguage()
                                    << "):" << joined(faults);
    }

    std::shared_ptr<testing::FakeSessionMonitorServices> services_ =
        std::make_shared<testing::FakeSessionMonitorServices>();
    std::unique_ptr<SessionMonitorWindowController> controller_;
};

TEST_F(SessionMonitorLayoutGuiTest, NoneOneAndAThousandSessionsFit) {
    controller_->show();
    SessionMonitorView& view = *controller_->view();
    services_->finish("push");
    check(view, "monitor-0");

    state().setSessionSnapshots({sessionAt(dir_ / "2025-02-01T10-00-00Z", 0)});
    state().setProcessingSessionCount(1);
    check(view, "monitor-1");
    checkRows(view, "monitor-1");

    std::vector<SessionStatusSnapshot> many;
    for (int i = 0; i < 1000; ++i)
        many.push_back(sessionAt(dir_ / ("2025-02-01T10-00-" + std::to_string(10000 + i)), i));
    state().setSessionSnapshots(many);
    check(view, "monitor-1000");
    checkRows(view, "monitor-1000");

    // The row Return and Delete act on shows it: drawn otherwise than when another row has the focus.
    // The display is shared with other window tests: the list has the focus only while its window
    // is the active one, so a try counts only if the window stayed active through both pictures.
    QListView& list = *view.listView();
    QWidget& window = *list.window();
    const QModelIndex first = view.listModel().index(1);
    const auto pictureOfFirst = [&] {
        settle();
        return list.viewport()->grab(list.visualRect(first)).toImage();
    };
    std::optional<bool> differs;
    for (int attempt = 0; attempt < 5 && !differs; ++attempt) {
        window.activateWindow();
        (void)QTest::qWaitForWindowActive(&window);
        list.setFocus(Qt::TabFocusReason);
        list.setCurrentIndex(first);
        const QImage focused = pictureOfFirst();
        const bool activeWhenFocused = window.isActiveWindow();
        list.setCurrentIndex(view.listModel().index(2));
        const QImage unfocused = pictureOfFirst();
        if (activeWhenFocused && window.isActiveWindow())
            differs = unfocused != focused;
    }
    ASSERT_TRUE(differs) << "the window did not stay active";
    EXPECT_TRUE(*differs) << "the focused row looks like the others";
}

// --- the retry dialog ---

TEST_F(WindowLayoutGuiTest, TheRetryDialogFitsInEveryStartStep) {
    using Dialog = RetryProviderSelectionWindowController;
    for (const auto& [name, transcription, diarization] :
         {std::tuple{"retry-transcription", StepStatus::failed, StepStatus::pending},
          std::tuple{"retry-summary", StepStatus::done, StepStatus::done}}) {
        RetryWindowInput input{.snapshot = {}, .values = RetryFormValues::initial()};
        input.snapshot.transcription.status = transcription;
        input.snapshot.diarization.status = diarization;
        input.values.startStep = normalizeRetryStartStep(
            RetryStartStep::transcription, input.snapshot.transcription, input.snapshot.diarization);
        Dialog::open(std::move(input), [](RetryProviderSelectionState) {});
        Dialog& dialog = *Dialog::openControllers().back();
        check(dialog, name);
        dialog.reject();
        testing::processEventsUntil([] { return Dialog::openControllers().empty(); });
    }
}

// --- the About window ---

TEST_F(WindowLayoutGuiTest, TheAboutWindowFits) {
    checkAboutWindow();
}

// A laptop's 1920x1080 screen at scale 2 leaves the windows 960x540: the About window used to run
// off its bottom.
TEST_F(WindowLayoutGuiTest, TheAboutWindowFitsAHighDensityLaptopScreen) {
    if (!childRun()) {
        constexpr ScreenVariant laptop{"1920x1080-scale-2", "1920x1080x24", "2"};
        const testing::PrivateDisplay display(laptop.screen, testing::PrivateDisplay::Manager::openbox);
        ASSERT_FALSE(display.name().empty()) << "no display of " << laptop.screen;
        for (const char* locale : {"en_US.UTF-8", "ja_JP.UTF-8"})
            EXPECT_TRUE(passesInAChild(locale, display.name(), &laptop)) << laptop.name << ", " << locale;
        return;
    }
    checkAboutWindow();
}

// --- the list editors ---

// Each of the filter's rows was three controls without a name (12 for the four built-in phrases).
// The saves are written on the window's thread: on a busy machine the added row's save comes due
// while the window is checked, and a write left on the shared pool could outlive the settings.
TEST_F(WindowLayoutGuiTest, TheListEditorsFit) {
    testing::InlineExecutor writes;
    HallucinationFilterWindowController filter(&settings_, {.background = &writes});
    filter.show();
    ASSERT_EQ(filter.view().rows().size(), 4) << "the built-in phrases";
    check(filter.window(), "hallucination-filter");
    UserDictionaryWindowController dictionary(&settings_, {.background = &writes});
    dictionary.show();
    dictionary.view().addButton()->click();
    check(dictionary.window(), "user-dictionary");
}

// --- the preferences, the model window, the summary window ---

TEST_F(WindowLayoutGuiTest, ThePreferencesFit) {
    testing::QueuedExecutor diskReads;
    PreferencesEnvironment env;
    env.defaults = &settings_;
    env.keychain = KeychainHelper(std::make_shared<testing::FakeSecretStore>());
    env.presentError = [](const std::string&) {};
    env.speakerModelsOnDisk = [] { return true; };
    env.downloadedSpeechModels = [] { return std::set<std::string>{}; };
    env.background = &diskReads;
    env.main = &diskReads;
    env.enumerateDisplays = [] {
        return std::vector<AvailableDisplay>{{.id = 0, .name = "Left", .displayID = 1}};
    };
    PreferencesWindow::Services services;
    services.lists = {
        .fetchModels = [](SummaryProvider, const std::string&,
                          const std::string&) { return std::vector<std::string>{"m1"}; },
        .fetchOpenRouterModelInfos = [](const std::string&, bool) { return std::vector<RemoteModelInfo>{}; }};
    PreferencesWindow window(env, services);
    window.show();
    diskReads.runAll();
    check(window, "preferences");
    // Each provider shows fields of its own (keys, model pickers with their refresh buttons).
    for (const SummaryProvider provider : kAllSummaryProviders) {
        window.state().viewModel().summaryProvider.set(std::string(rawValue(provider)));
        window.state().viewModel().liveSummaryProvider.set(std::string(rawValue(provider)));
        check(window, "preferences-" + std::string(rawValue(provider)));
    }
}

TEST_F(WindowLayoutGuiTest, TheModelWindowFits) {
    platform::MainDispatcher main;
    fs::create_directories(dir_ / "Models");
    platform::writeFileAtomically(dir_ / "Models/qwen2.5-3b-instruct-q4_k_m.gguf", std::string(1000, 'x'));
    ModelManagementWindowController controller(ModelManagementState::Dependencies{
        .store = std::make_shared<DefaultModelManager>(
            ModelFolders{.summarizationModelsDir = dir_ / "Models",
                         .whisperModelRoots = {.hub = dir_ / "hub", .repositories = std::nullopt}}),
        .main = &main});
    controller.show();
    testing::processEventsUntil(
        [&] {
            main.runPending();
            return false;
        },
        300ms);
    check(controller.window(), "models");
}

TEST_F(WindowLayoutGuiTest, TheSummaryWindowFits) {
    const fs::path session = dir_ / "2025-01-31T09-15-00Z";
    fs::create_directories(session / "summary_versions");
    SessionMetadata metadata;
    metadata.config.summary.provider = "openai";
    SessionMetadataStore::write(metadata, session);
    platform::writeFileAtomically(session / "summary.md", "# Weekly planning\n\n- one\n- two\n");
    // An archived version besides: the window offers the versions in its picker.
    platform::writeFileAtomically(session / "summary_versions/2025-01-30T08-00-00Z.md", "# Earlier\n");
    platform::writeFileAtomically(
        session / "summary_config.json",
        R"({"provider":"openai","model":"gpt-4.1","outputLanguage":"en","userNote":""})");
    SessionStatusSnapshot snapshot;
    snapshot.id = session;
    snapshot.dirName = session.filename().string();
    snapshot.config.summary.provider = "openai";
    auto queue = std::make_shared<testing::NoResummarizeQueue>();
    SummaryPreviewWindowController::setStateDependencies(
        {.appState = &state(), .defaults = UserDefaults(settings_), .queue = queue, .showSessionMonitor = [] {
         }});
    const SummaryVersion latest = SummaryVersionStore::allVersions(session).front();
    SummaryPreviewWindowController::show(snapshot, latest);
    auto* window = SummaryPreviewWindowController::openWindow(latest.url);
    ASSERT_NE(window, nullptr);
    testing::processEventsUntil([&] { return !window->view().state().isLoadingFile(); });
    // The preview draws the summary on the screen at its first opening, not a blank page.
    ASSERT_TRUE(testing::processEventsUntil([&] { return window->view().webView() != nullptr; }));
    MarkdownPreviewWebView& preview = *window->view().webView();
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return preview.isPageLoaded() && testing::drawsSomething(preview); }, 20s));
    EXPECT_TRUE(testing::processEventsUntil([&] { return drawnOnScreen(preview); }, 15s))
        << "the preview is blank on the screen";
    check(*window, "summary");
    // A closed window goes, with its page.
    QPointer<QWidget> closed(window);
    SummaryPreviewWindowController::closeWindow(latest.url);
    EXPECT_TRUE(testing::processEventsUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return closed.isNull();
    }));
    SummaryPreviewWindowController::setStateDependencies({});
}

} // namespace
} // namespace velnote
