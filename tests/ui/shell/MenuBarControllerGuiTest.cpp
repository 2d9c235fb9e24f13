#include "session/l10n/L10n.h"
#include "shell/MenuActions.h"
#include "shell/support/ShellFakes.h"
#include "state/support/AppStateFixture.h"
#include "support/ChildProcess.h"
#include "support/DarkPalette.h"
#include "support/PrivateDisplay.h"
#include "support/PrivateSessionBus.h"
#include "support/PrivateStatusNotifierHost.h"
#include "support/QtTestApp.h"
#include "support/QueuedExecutor.h"
#include "support/StandInStatusNotifierWatcher.h"
#include "ui/shell/MenuBarController.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSet>
#include <QTextLayout>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string_view>

namespace velnote {
namespace {
using Lines = std::vector<std::string>;

// The menu as a list of lines: "-" for a separator, "(hidden)" and "(disabled)" marks, the
// shortcut after a tab.
Lines describe(const QMenu& menu) {
    Lines lines;
    for (const QAction* item : menu.actions()) {
        std::string line = item->isSeparator() ? "-" : item->text().toStdString();
        if (!item->shortcut().isEmpty()) {
            line += "\t" + item->shortcut().toString().toStdString();
        }
        if (!item->isVisible()) {
            line += " (hidden)";
        } else if (!item->isEnabled()) {
            line += " (disabled)";
        }
        lines.push_back(line);
    }
    return lines;
}

// What a menu draws as an item's label: the text before a tab, "&&" as "&", a lone "&" left out.
std::string shownLabel(const QAction& item) {
    const QString text = item.text().section(QLatin1Char('\t'), 0, 0);
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && ++i == text.size())
            break;
        shown += text[i];
    }
    return shown.toStdString();
}

// The menu of an idle application in English, its status line "Waiting for processing...".
const Lines kEnglishMenu{"Waiting for processing... (disabled)",
                         " (hidden)", // the speech model's download, while there is one
                         "⚠️ Notifications Disabled (hidden)",
                         "-",
                         "Start Recording\tCtrl+R",
                         "-",
                         "Preferences...",
                         "User Dictionary...",
                         "Hallucination Filter...",
                         "Model Management...",
                         "Session Status...",
                         "Open Folder\tCtrl+O",
                         "About Hushtape...",
                         "- (hidden)",
                         "Open Windows (hidden)",
                         "-",
                         "Quit\tCtrl+Q"};

// The interface language is fixed per process: a check of another locale runs the tests named by
// `filter` again in a child under `locale`, with `marker` set. True when they passed.
bool passesInAChildUnder(const char* locale, const char* marker, const char* filter) {
    testing::ScopedEnv language("LANG", locale);
    testing::ScopedEnv all("LC_ALL", std::nullopt);
    testing::ScopedEnv messages("LC_MESSAGES", std::nullopt);
    testing::ScopedEnv mark(marker, "1");
    testing::ChildProcess child({"/proc/self/exe", std::string("--gtest_filter=") + filter});
    return child.wait() == 0;
}

// Runs the tests named by `filter` again in a child with `marker` set, on a display without a tray
// and a bus without a watcher, both of its own: the toolkit chooses its kind of tray once per
// process.
bool passesOnADesktopWithoutATray(const char* marker, const char* filter) {
    const testing::PrivateDisplay display;
    if (display.name().empty())
        return false;
    const testing::PrivateSessionBus bus;
    const testing::ScopedEnv x11("QT_QPA_PLATFORM", "xcb");
    const testing::ScopedEnv screen("DISPLAY", display.name());
    return passesInAChildUnder("en_US.UTF-8", marker, filter);
}

bool standsInForTheIcon(const MenuBarController& controller) {
    return controller.mainWindow() != nullptr && controller.mainWindow()->isVisible();
}

// Whether every character of `text` is drawn from a glyph of some font under `font` (with Qt's
// fallbacks), not the missing-glyph box.
bool hasEveryGlyph(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (const quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0)
                return false;
        }
    }
    return true;
}

// A call on the session bus, its answer awaited while the main thread's loop runs: the menu the
// tray icon publishes is served on the main thread.
QDBusMessage callOnBus(const QString& service, const QString& path, const QString& interface,
                       const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message);
    testing::processEventsUntil([&] { return pending.isFinished(); }, std::chrono::minutes(1));
    return pending.reply();
}

QVariant busProperty(const QString& service, const QString& path, const QString& interface,
                     const QString& name) {
    const QDBusMessage reply = callOnBus(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                         QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().front()).variant();
}

// One entry of a com.canonical.dbusmenu layout, as a tray host reads it.
struct MenuEntry {
    int id = 0;
    QVariantMap properties;
    std::vector<MenuEntry> children;

    bool visible() const { return properties.value(QStringLiteral("visible"), true).toBool(); }
    bool enabled() const { return properties.value(QStringLiteral("enabled"), true).toBool(); }
    bool separator() const { return properties.value(QStringLiteral("type")).toString() == "separator"; }
    QString label() const { return properties.value(QStringLiteral("label")).toString(); }
};

MenuEntry readMenuEntry(const QDBusArgument& argument) {
    MenuEntry entry;
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        entry.children.push_back(readMenuEntry(qvariant_cast<QDBusArgument>(child.variant())));
    }
    argument.endArray();
    argument.endStructure();
    return entry;
}

// The title of a StatusNotifierItem's tooltip, (sa(iiay)ss): the name a host gives the icon.
QString toolTipTitle(const QVariant& toolTip) {
    const auto argument = qvariant_cast<QDBusArgument>(toolTip);
    QString iconName;
    QString title;
    QString description;
    argument.beginStructure();
    argument >> iconName;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray pixels;
        argument.beginStructure();
        argument >> width >> height >> pixels;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> description;
    argument.endStructure();
    return title;
}

// The menu of the one item registered with the desktop's StatusNotifierWatcher, read as a tray
// host reads it: it says the menu is about to show, then takes the whole layout.
class StatusNotifierMenu {
  public:
    // The item's menu once an item is registered; none after a minute without one.
    static std::optional<StatusNotifierMenu> ofTheRegisteredItem() {
        const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
        QStringList items;
        testing::processEventsUntil(
            [&] {
                items = busProperty(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher,
                                    QStringLiteral("RegisteredStatusNotifierItems"))
                            .toStringList();
                return items.size() == 1;
            },
            std::chrono::minutes(1));
        if (items.size() != 1)
            return std::nullopt;
        // "<bus name>/<object path>", or the bus name alone for the usual path.
        const QString& item = items.front();
        const qsizetype slash = item.indexOf('/');
        const QString service = slash < 0 ? item : item.left(slash);
        const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
        const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
        const auto menu =
            busProperty(service, path, itemInterface, QStringLiteral("Menu")).value<QDBusObjectPath>();
        if (menu.path().isEmpty())
            return std::nullopt;
        return StatusNotifierMenu(
            service, menu.path(),
            toolTipTitle(busProperty(service, path, itemInterface, QStringLiteral("ToolTip"))));
    }

    // The icon's name, as its tooltip gives it.
    const QString& iconName() const { return iconName_; }

    MenuEntry open() const {
        call(QStringLiteral("AboutToShow"), {0});
        const QDBusMessage reply = call(QStringLiteral("GetLayout"), {0, -1, QStringList()});
        if (reply.arguments().size() < 2)
            return {};
        return readMenuEntry(qvariant_cast<QDBusArgument>(reply.arguments()[1]));
    }

    // What a host sends when the user picks the entry.
    void click(int id) const {
        call(QStringLiteral("Event"),
             {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QVariant(0))), 0u});
    }

  private:
    StatusNotifierMenu(QString service, QString path, QString iconName)
        : service_(std::move(service)), path_(std::move(path)), iconName_(std::move(iconName)) {}

    QDBusMessage call(const QString& method, const QVariantList& arguments) const {
        return callOnBus(service_, path_, QStringLiteral("com.canonical.dbusmenu"), method, arguments);
    }

    QString service_;
    QString path_;
    QString iconName_;
};

// The entries shown (visible, not separators) of `entry` and below that have no label, each with
// the text of the menu item it stands for, checking on the way that the entries are the items of
// `menu` in order, with their texts and states.
void collectUnnamed(const MenuEntry& entry, const QMenu& menu, Lines& unnamed) {
    const QList<QAction*> items = menu.actions();
    ASSERT_EQ(entry.children.size(), static_cast<std::size_t>(items.size())) << menu.title().toStdString();
    for (std::size_t n = 0; n < entry.children.size(); ++n) {
        const MenuEntry& child = entry.children[n];
        const QAction& item = *items[static_cast<qsizetype>(n)];
        EXPECT_EQ(child.visible(), item.isVisible()) << item.text().toStdString();
        EXPECT_EQ(child.separator(), item.isSeparator()) << item.text().toStdString();
        if (!child.visible() || child.separator())
            continue;
        EXPECT_EQ(child.label(), item.text());
        EXPECT_EQ(child.enabled(), item.isEnabled()) << item.text().toStdString();
        if (child.label().isEmpty())
            unnamed.push_back("entry " + std::to_string(child.id) + " (\"" + item.text().toStdString() +
                              "\")");
        if (item.menu() != nullptr)
            collectUnnamed(child, *item.menu(), unnamed);
    }
}

class MenuBarControllerGuiTest : public testing::AppStateFixture {
  protected:
    void SetUp() override { testing::qtTestApp(); }

    MenuBarController& menuBar() {
        if (!menuBar_) {
            actions_ = std::make_unique<MenuActions>(MenuActions::Dependencies{
                .appState = &state(),
                .recorder = &recorder_,
                .windows = &windows_,
                .configForNewRecording = [] { return SessionConfig{}; },
                .apiKeyPresent = [](SummaryProvider) { return true; },
                .workingSessionsDir = {},
                .savedSessionsDir = {},
                .openFolder = {},
            });
            menuBar_ = std::make_unique<MenuBarController>(MenuBarController::Dependencies{
                .appState = &state(),
                .mainDispatcher = &main_,
                .actions = actions_.get(),
                .quit = [this] { calls_.add("quit"); },
                .notificationsDenied = [this] { return notificationsDenied_.load(); },
                .background = background_,
                .trayHostPresent =
                    askTheToolkit_ ? std::function<bool()>{} : [this] { return trayHostPresent_; },
            });
            menuBar_->setup();
        }
        return *menuBar_;
    }

    testing::Calls calls_;
    testing::FakeRecorder recorder_{calls_};
    ShellWindows windows_ = testing::fakeWindows(calls_);
    std::atomic<bool> notificationsDenied_{false};
    platform::Executor* background_ = &pool_; // set before the first menuBar() to replace
    bool trayHostPresent_ = true;
    bool askTheToolkit_ = false; // whether a tray host is there: the toolkit's answer, not the above
    std::unique_ptr<MenuActions> actions_;
    std::unique_ptr<MenuBarController> menuBar_;
};

TEST_F(MenuBarControllerGuiTest, TheMenuListsEveryItemInOrder) {
    if (std::getenv("VELNOTE_TEST_JAPANESE") != nullptr) {
        GTEST_SKIP() << "the Japanese run checks only the Japanese titles";
    }
    state().setStatusMessage("Waiting for processing...");
    MenuBarController& controller = menuBar();
    EXPECT_EQ(describe(*controller.menu()), kEnglishMenu);
    const QMenu* folders = controller.menu()->actions()[11]->menu();
    ASSERT_NE(folders, nullptr);
    EXPECT_EQ(describe(*folders), (Lines{"Working Sessions", "Saved Sessions"}));

    // The status line follows the state.
    state().setStatusMessage("Recording...");
    EXPECT_EQ(controller.statusLabelItem()->text().toStdString(), "Recording...");

    // Each item reaches its action.
    for (int index : {4, 6, 7, 8, 9, 10, 12, 16}) {
        controller.menu()->actions()[index]->trigger();
    }
    EXPECT_EQ(calls_.take(), (Lines{"start recording", "show preferences", "show user dictionary",
                                    "show hallucination filter", "show model management",
                                    "show session monitor", "show about", "quit"}));
}

// A desktop without a tray host used to show nothing at all: the main window stands in for the
// icon, with the menu's items, until a tray host appears.
TEST_F(MenuBarControllerGuiTest, WithoutATrayHostTheMainWindowStandsInForTheIcon) {
    trayHostPresent_ = false;
    MenuBarController& controller = menuBar();
    QWidget* window = controller.mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(testing::processEventsUntil([&] { return window->isVisible(); }));

    // Its buttons are the menu's items, in the interface language, and do what they do.
    std::vector<QToolButton*> buttons;
    for (QToolButton* button : window->findChildren<QToolButton*>())
        buttons.push_back(button);
    ASSERT_EQ(buttons.size(), 9u);
    for (QToolButton* button : buttons)
        EXPECT_FALSE(button->accessibleName().isEmpty());
    EXPECT_EQ(buttons.front()->text(), controller.recordToggleItem()->iconText());
    const auto label = window->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), controller.statusLabelItem()->text());
    state().setStatusMessage("Recording...");
    EXPECT_EQ(label->text().toStdString(), "Recording...");
    for (std::size_t index : {0u, 1u, 5u, 8u})
        buttons[index]->click();
    EXPECT_EQ(calls_.take(), (Lines{"start recording", "show preferences", "show session monitor", "quit"}));

    // Closed, a second launch shows it again.
    window->close();
    EXPECT_TRUE(controller.presentMainWindowWithoutTray());
    EXPECT_TRUE(window->isVisible());

    // A tray host has appeared: the icon takes over.
    trayHostPresent_ = true;
    EXPECT_FALSE(controller.presentMainWindowWithoutTray());
    EXPECT_FALSE(window->isVisible());
}

// A panel restarted or a tray extension switched off takes the tray host away for a while: the
// main window stands in meanwhile and goes once a host is back. The bus and the X server tell of
// the change; asking the toolkit every second woke the idle application for it. Each kind of tray
// in a child on a desktop of its own.
TEST_F(MenuBarControllerGuiTest, TheMainWindowFollowsAStatusNotifierWatcherComingAndGoing) {
    if (std::getenv("VELNOTE_TEST_BARE_DESKTOP") == nullptr) {
        if (!testing::hasDisplay())
            GTEST_SKIP() << "needs Xvfb and the display of scripts/test-services";
        EXPECT_TRUE(passesOnADesktopWithoutATray(
            "VELNOTE_TEST_BARE_DESKTOP", "MenuBarControllerGuiTest.TheMainWindowFollowsAStatusNotifier*"));
        return;
    }
    testing::StandInStatusNotifierWatcher watcher;
    watcher.claim(); // before the first icon: the toolkit chooses this kind of tray
    askTheToolkit_ = true;
    MenuBarController& controller = menuBar();
    EXPECT_EQ(controller.mainWindow(), nullptr);
    for (int round = 0; round < 2; ++round) {
        watcher.release();
        ASSERT_TRUE(testing::processEventsUntil([&] { return standsInForTheIcon(controller); }));
        watcher.claim();
        ASSERT_TRUE(testing::processEventsUntil([&] { return !standsInForTheIcon(controller); }));
    }
}

TEST_F(MenuBarControllerGuiTest, TheMainWindowFollowsAnXEmbedTrayComingAndGoing) {
    if (std::getenv("VELNOTE_TEST_BARE_DESKTOP") == nullptr) {
        if (!testing::hasDisplay())
            GTEST_SKIP() << "needs Xvfb and the display of scripts/test-services";
        EXPECT_TRUE(passesOnADesktopWithoutATray("VELNOTE_TEST_BARE_DESKTOP",
                                                 "MenuBarControllerGuiTest.TheMainWindowFollowsAnXEmbed*"));
        return;
    }
    askTheToolkit_ = true;
    MenuBarController& controller = menuBar();
    ASSERT_TRUE(testing::processEventsUntil([&] { return standsInForTheIcon(controller); }));
    for (int round = 0; round < 2; ++round) {
        {
            testing::ChildProcess tray({"trayer"});
            // A busy machine starts a tray in seconds.
            ASSERT_TRUE(testing::processEventsUntil([&] { return !standsInForTheIcon(controller); },
                                                    std::chrono::minutes(1)));
        }
        ASSERT_TRUE(testing::processEventsUntil([&] { return standsInForTheIcon(controller); }));
    }
}

// The record button is disabled while a recording starts: the focus used to stay on the button the
// toolkit moved it to (Preferences), so the next Space opened Preferences instead of stopping.
TEST_F(MenuBarControllerGuiTest, TheMainWindowsRecordButtonKeepsTheFocusThroughStarting) {
    trayHostPresent_ = false;
    QWidget& window = *menuBar().mainWindow();
    const QList<QToolButton*> buttons = window.findChildren<QToolButton*>();
    ASSERT_GE(buttons.size(), 2);
    QToolButton* record = buttons.front();
    QToolButton* next = buttons[1];

    record->setFocus();
    state().setRecordingState(RecordingState::starting());
    EXPECT_NE(window.focusWidget(), record);
    state().setRecordingState(RecordingState::recording());
    EXPECT_EQ(window.focusWidget(), record);

    // Moved on by the user meanwhile, the focus stays where it was put.
    state().setRecordingState(RecordingState::stopping());
    ASSERT_EQ(window.focusWidget(), next);
    buttons[2]->setFocus();
    state().setRecordingState(RecordingState::idle());
    EXPECT_EQ(window.focusWidget(), buttons[2]);
}

TEST_F(MenuBarControllerGuiTest, AMenuWithATrayHostHasNoMainWindow) {
    EXPECT_EQ(menuBar().mainWindow(), nullptr);
    EXPECT_FALSE(menuBar().presentMainWindowWithoutTray());
}

TEST_F(MenuBarControllerGuiTest, TheMenuOpenedAtTheScreensRightEdgeStaysOnItTheFirstTime) {
    if (!testing::hasDisplay())
        GTEST_SKIP() << "needs the display of scripts/test-services";
    // The notification warning, the widest item, appears once the menu is open.
    notificationsDenied_ = true;
    MenuBarController& controller = menuBar();
    QMenu& menu = *controller.menu();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    for (int opening = 0; opening < 2; ++opening) {
        menu.popup(QPoint(available.right() - 2, available.top() + 10));
        ASSERT_TRUE(testing::processEventsUntil([&] { return menu.isVisible(); }));
        ASSERT_TRUE(main_.runUntil([&] { return controller.notificationWarningItem()->isVisible(); },
                                   std::chrono::seconds(5)));
        testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_TRUE(available.contains(menu.geometry()))
            << "opening " << opening << ": " << menu.geometry().x() << "," << menu.geometry().y() << " "
            << menu.geometry().width() << "x" << menu.geometry().height();
        menu.hide();
    }
}

TEST_F(MenuBarControllerGuiTest, TheStatusLineShowsThatTheQueueIsProcessing) {
    if (std::getenv("VELNOTE_TEST_JAPANESE") != nullptr) {
        GTEST_SKIP();
    }
    MenuBarController& controller = menuBar();
    const auto line = [&] { return controller.statusLabelItem()->text().toStdString(); };
    EXPECT_EQ(line(), "Idle");
    state().setProcessingSessionCount(1);
    EXPECT_EQ(line(), "Processing");
    state().setStatusMessage("Waiting for processing...");
    EXPECT_EQ(line(), "Processing") << "the recording's hand-over, now that the queue has started";
    state().setStatusMessage("Could not open folder");
    EXPECT_EQ(line(), "Could not open folder") << "a message of its own stays in front";
    state().setStatusMessage("Idle");
    EXPECT_EQ(line(), "Processing");
    state().setProcessingSessionCount(0);
    EXPECT_EQ(line(), "Idle");
}

// A session named "Q&A" in a notice or a window's title is shown as named: its "&" was taken for a
// mnemonic (the item read "QA") and a tab moved the rest of the line into the shortcut column.
TEST_F(MenuBarControllerGuiTest, NamesInTheStatusLineAndWindowTitlesShowAsTyped) {
    trayHostPresent_ = false;
    MenuBarController& controller = menuBar();
    state().setStatusMessage("Q&A\tretro && review completed.");
    EXPECT_EQ(shownLabel(*controller.statusLabelItem()), "Q&A retro && review completed.");
    const auto label = controller.mainWindow()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), "Q&A retro && review completed.");

    auto window = std::make_unique<QWidget>();
    window->setWindowTitle("R&D review");
    window->show();
    controller.menuWillOpen();
    const QList<QAction*> items = controller.menu()->actions();
    const auto item = std::find_if(items.begin(), items.end(), [](const QAction* a) {
        return a->property("tag").toInt() >= 910 && a->text().startsWith(QLatin1Char('R'));
    });
    ASSERT_NE(item, items.end());
    EXPECT_EQ(shownLabel(**item), "R&D review");
}

// A first transcription may wait minutes for its model: the menu says so under the status line.
TEST_F(MenuBarControllerGuiTest, ASpeechModelDownloadIsShownUnderTheStatusLine) {
    if (std::getenv("VELNOTE_TEST_JAPANESE") != nullptr) {
        GTEST_SKIP();
    }
    state().setTranscriptionModelStatus("Downloading speech model: 1.2 GB of 3.06 GB");
    MenuBarController& controller = menuBar();
    QAction* item = controller.modelStatusItem();
    EXPECT_EQ(controller.menu()->actions().indexOf(item), 1);
    EXPECT_EQ(describe(*controller.menu())[1], "Downloading speech model: 1.2 GB of 3.06 GB (disabled)");
    state().setTranscriptionModelStatus("Downloading speech model: 2 GB of 3.06 GB");
    EXPECT_EQ(item->text().toStdString(), "Downloading speech model: 2 GB of 3.06 GB");
    state().setTranscriptionModelStatus(std::nullopt);
    EXPECT_FALSE(item->isVisible());
    EXPECT_EQ(controller.statusLabelItem()->text().toStdString(), "Idle");
}

TEST_F(MenuBarControllerGuiTest, TheRecordItemAndTheIconFollowTheRecordingState) {
    if (std::getenv("VELNOTE_TEST_JAPANESE") != nullptr) {
        GTEST_SKIP();
    }
    struct Case {
        RecordingState state;
        const char* title;
        bool enabled;
        const char* symbol;
    };
    MenuBarController& controller = menuBar();
    for (const Case& c : {Case{RecordingState::starting(), "Starting...", false, "hourglass"},
                          Case{RecordingState::recording(), "Stop Recording", true, "stop.circle.fill"},
                          Case{RecordingState::stopping(), "Stopping...", false, "hourglass"},
                          Case{RecordingState::error("disk full"), "Error", false, "exclamationmark.circle"},
                          Case{RecordingState::idle(), "Start Recording", true, "mic"}}) {
        state().setRecordingState(c.state);
        EXPECT_EQ(controller.recordToggleItem()->text().toStdString(), c.title);
        EXPECT_EQ(controller.recordToggleItem()->isEnabled(), c.enabled) << c.title;
        EXPECT_STREQ(controller.statusSymbol(), c.symbol);
        EXPECT_FALSE(controller.statusItem()->icon().isNull());
    }
}

// The colour most of an icon's opaque pixels have (its ink, not the antialiased edges).
QColor inkOf(const QIcon& icon) {
    const QImage image = icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                ++counts[image.pixel(x, y)];
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == counts.end() ? QColor() : QColor::fromRgb(most->first);
}

// The tray's monochrome icons (microphone, hourglass) stand out from a dark theme's panel as they
// do from a light one: a grey ink on a dark panel all but vanished.
TEST_F(MenuBarControllerGuiTest, TheMonochromeIconsStandOutInALightAndADarkTheme) {
    MenuBarController& controller = menuBar();
    const QPalette light = QApplication::palette();
    for (const QPalette& palette : {light, testing::darkPalette()}) {
        QApplication::setPalette(palette);
        const QColor panel = palette.color(QPalette::Window);
        for (const RecordingState& phase : {RecordingState::starting(), RecordingState::idle()}) {
            state().setRecordingState(phase);
            const QColor ink = inkOf(controller.statusItem()->icon());
            EXPECT_GE(testing::contrastRatio(ink, panel), 4.5)
                << controller.statusSymbol() << " " << ink.name().toStdString() << " on "
                << panel.name().toStdString();
        }
    }
    QApplication::setPalette(light);
}

TEST_F(MenuBarControllerGuiTest, TheTitlesAreJapaneseInAJapaneseSession) {
    if (std::getenv("VELNOTE_TEST_JAPANESE") == nullptr) {
        EXPECT_TRUE(passesInAChildUnder("ja_JP.UTF-8", "VELNOTE_TEST_JAPANESE",
                                        "MenuBarControllerGuiTest.*Japanese*"));
        return;
    }
    MenuBarController& controller = menuBar();
    const Lines lines = describe(*controller.menu());
    EXPECT_EQ(lines[4], "録音開始\tCtrl+R");
    EXPECT_EQ(lines[6], "環境設定...");
    // The item is named as the window it opens is.
    EXPECT_EQ(lines[10], L10n::localized("L10n.SessionMonitor.sessionStatus", "Session Status") + "...");
    EXPECT_EQ(lines[11], "フォルダを開く\tCtrl+O");
    EXPECT_EQ(lines[16], "終了\tCtrl+Q");
    state().setRecordingState(RecordingState::starting());
    EXPECT_EQ(controller.recordToggleItem()->text().toStdString(), "開始中...");
    state().setRecordingState(RecordingState::recording());
    EXPECT_EQ(controller.recordToggleItem()->text().toStdString(), "録音停止");

    // The titles draw as kana and kanji, not as missing-glyph boxes, in the menu's own font.
    const char32_t unassigned[] = {0x10FFFD};
    EXPECT_FALSE(hasEveryGlyph(QString::fromUcs4(unassigned, 1), controller.menu()->font()));
    for (const QAction* item : controller.menu()->actions()) {
        EXPECT_TRUE(hasEveryGlyph(item->text(), controller.menu()->font())) << item->text().toStdString();
    }
}

TEST_F(MenuBarControllerGuiTest, TheTitlesAreEnglishUnderALocaleTheCatalogueLacks) {
    if (std::getenv("VELNOTE_TEST_UNCATALOGUED") == nullptr) {
        for (const char* locale : {"de_DE.UTF-8", "C"}) {
            EXPECT_TRUE(passesInAChildUnder(locale, "VELNOTE_TEST_UNCATALOGUED",
                                            "MenuBarControllerGuiTest.*CatalogueLacks*"))
                << locale;
        }
        return;
    }
    state().setStatusMessage("Waiting for processing...");
    EXPECT_EQ(describe(*menuBar().menu()), kEnglishMenu);
}

TEST_F(MenuBarControllerGuiTest, OpeningTheMenuListsTheVisibleTitledWindowsByTitle) {
    if (std::getenv("VELNOTE_TEST_JAPANESE") != nullptr) {
        GTEST_SKIP();
    }
    MenuBarController& controller = menuBar();
    auto lower = std::make_unique<QWidget>();
    lower->setWindowTitle("session Status");
    auto upper = std::make_unique<QWidget>();
    upper->setWindowTitle("Session Status");
    auto hidden = std::make_unique<QWidget>();
    hidden->setWindowTitle("Hidden");
    auto untitled = std::make_unique<QWidget>();
    auto frameless = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    frameless->setWindowTitle("Panel");
    for (QWidget* w : {lower.get(), upper.get(), untitled.get(), frameless.get()}) {
        w->show();
    }

    controller.menuWillOpen();
    Lines lines = describe(*controller.menu());
    EXPECT_EQ(Lines(lines.begin() + 13, lines.end()), (Lines{"-", "Open Windows (disabled)", "Session Status",
                                                             "session Status", "-", "Quit\tCtrl+Q"}));
    const QList<QAction*> items = controller.menu()->actions();
    EXPECT_EQ(items[15]->property("tag").toInt(), 910);
    EXPECT_EQ(items[16]->property("tag").toInt(), 911);

    // An item whose window has gone does nothing; the next opening lists what is left.
    QAction* goneItem = items[15];
    upper.reset();
    goneItem->trigger();
    controller.menuWillOpen();
    lines = describe(*controller.menu());
    EXPECT_EQ(Lines(lines.begin() + 13, lines.end()),
              (Lines{"-", "Open Windows (disabled)", "session Status", "-", "Quit\tCtrl+Q"}));

    lower->close();
    untitled->close();
    frameless->close();
    controller.menuWillOpen();
    lines = describe(*controller.menu());
    EXPECT_EQ(Lines(lines.begin() + 13, lines.end()),
              (Lines{"- (hidden)", "Open Windows (hidden)", "-", "Quit\tCtrl+Q"}));
}

TEST_F(MenuBarControllerGuiTest, TheNotificationWarningShowsWhileNotificationsCannotBeShown) {
    if (std::getenv("VELNOTE_TEST_JAPANESE") != nullptr) {
        GTEST_SKIP();
    }
    MenuBarController& controller = menuBar();
    notificationsDenied_ = true;
    controller.menuWillOpen();
    ASSERT_TRUE(main_.runUntil([&] { return controller.notificationWarningItem()->isVisible(); },
                               std::chrono::seconds(5)));
    controller.notificationWarningItem()->trigger();
    EXPECT_EQ(calls_.take(), (Lines{"show preferences"}));

    notificationsDenied_ = false;
    controller.menuWillOpen();
    EXPECT_TRUE(main_.runUntil([&] { return !controller.notificationWarningItem()->isVisible(); },
                               std::chrono::seconds(5)));
}

// The check of the notification service used to read the controller after it was gone.
TEST_F(MenuBarControllerGuiTest, ANotificationCheckEndingAfterTheMenuIsGoneIsDropped) {
    testing::QueuedExecutor background;
    background_ = &background;
    notificationsDenied_ = true;
    menuBar().menuWillOpen();
    menuBar_.reset();
    ASSERT_EQ(background.runAll(), 1u);
    EXPECT_EQ(main_.runPending(), 1u);
}

TEST_F(MenuBarControllerGuiTest, TheTrayIconShowsAndItsMenuIsDrawnOnScreen) {
    if (std::getenv("VELNOTE_TEST_JAPANESE") != nullptr) {
        GTEST_SKIP();
    }
    if (!testing::hasDisplay()) {
        GTEST_SKIP() << "needs the display and tray host of scripts/test-services";
    }
    ASSERT_TRUE(testing::processEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    MenuBarController& controller = menuBar();
    EXPECT_TRUE(controller.statusItem()->isVisible());

    QMenu& menu = *controller.menu();
    menu.popup(QPoint(200, 150));
    ASSERT_TRUE(testing::processEventsUntil([&] { return menu.isVisible(); }));
    testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(300)); // drawn
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, menu.x(), menu.y(), menu.width(), menu.height())
                            .toImage();
    const std::string file = ::testing::TempDir() + "velnote-tray-menu.png";
    shot.save(QString::fromStdString(file));
    ASSERT_FALSE(shot.isNull());

    // Not blank: a background plus the darker pixels of the item texts.
    QSet<QRgb> colours;
    int dark = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb pixel = shot.pixel(x, y);
            colours.insert(pixel);
            dark += qGray(pixel) < 100 ? 1 : 0;
        }
    }
    EXPECT_GT(colours.size(), 8) << file;
    EXPECT_GT(dark, 200) << file;

    // Driving the menu as the user does: the record item starts a recording.
    menu.setActiveAction(controller.recordToggleItem());
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&menu, &enter);
    testing::processEventsUntil([&] { return !menu.isVisible(); });
    EXPECT_EQ(calls_.take(), (Lines{"start recording"}));
}

// Where the desktop's tray is a StatusNotifierItem host (KDE's panel, sway's and other Wayland
// bars, GNOME's tray extension), the host draws the menu from its D-Bus copy, and assistive tools
// read that copy: every entry shown has a name, in the interface's language, and picking an
// entry does what the menu's item does. Checked against a real watcher and host, in a child per
// language (the toolkit looks for a watcher once per process).
TEST_F(MenuBarControllerGuiTest, TheStatusNotifierMenuNamesEveryEntryAndActsAsTheMenu) {
    if (std::getenv("VELNOTE_TEST_STATUS_NOTIFIER") == nullptr) {
        if (!testing::hasDisplay())
            GTEST_SKIP() << "needs the display of scripts/test-services";
        if (!testing::PrivateStatusNotifierHost::installed())
            GTEST_SKIP() << "waybar or sway is not installed (scripts/install-deps installs them)";
        const testing::PrivateSessionBus bus;
        std::string whyNot;
        const auto host = testing::PrivateStatusNotifierHost::start(whyNot);
        ASSERT_NE(host, nullptr) << whyNot;
        // The children stay on the X display; only their tray icon goes to the bar.
        const testing::ScopedEnv x11("QT_QPA_PLATFORM", "xcb");
        for (const char* locale : {"en_US.UTF-8", "ja_JP.UTF-8"}) {
            EXPECT_TRUE(passesInAChildUnder(locale, "VELNOTE_TEST_STATUS_NOTIFIER",
                                            "MenuBarControllerGuiTest.TheStatusNotifierMenu*"))
                << locale << "\n"
                << host->log();
        }
        return;
    }
    // An open window is listed in the menu's window section.
    QWidget window;
    window.setWindowTitle(
        QString::fromStdString(L10n::localized("L10n.SessionMonitor.sessionStatus", "Session Status")));
    window.show();
    MenuBarController& controller = menuBar();
    const auto menu = StatusNotifierMenu::ofTheRegisteredItem();
    ASSERT_TRUE(menu.has_value()) << "the tray icon did not register with the watcher";
    EXPECT_EQ(menu->iconName().toStdString(), "Hushtape");
    const MenuEntry layout = menu->open();
    const QList<QAction*> items = controller.menu()->actions();
    ASSERT_TRUE(std::any_of(items.begin(), items.end(), [](const QAction* item) {
        return item->property("tag").toInt() >= 910;
    })) << "the menu's opening did not list the window";
    ASSERT_EQ(layout.children.size(), static_cast<std::size_t>(items.size()));
    Lines unnamed;
    collectUnnamed(layout, *controller.menu(), unnamed);
    EXPECT_EQ(unnamed, Lines{});
    if (const char* language = std::getenv("LANG");
        language && std::string_view(language).starts_with("ja")) {
        EXPECT_EQ(layout.children[4].label().toStdString(), "録音開始");
    }

    // Each entry picked through the host does what its item does.
    const auto entryOf = [&](const QAction* item) {
        return layout.children[static_cast<std::size_t>(items.indexOf(item))].id;
    };
    window.hide();
    for (const QAction* item : items) {
        if (item->property("tag").toInt() >= 910)
            menu->click(entryOf(item));
    }
    EXPECT_TRUE(testing::processEventsUntil([&] { return window.isVisible(); })) << "the window's entry";
    for (int index : {4, 6, 7, 8, 9, 10, 12})
        menu->click(entryOf(items[index]));
    menu->click(entryOf(items.back()));
    EXPECT_EQ(calls_.take(), (Lines{"start recording", "show preferences", "show user dictionary",
                                    "show hallucination filter", "show model management",
                                    "show session monitor", "show about", "quit"}));
}

} // namespace
} // namespace velnote
