#pragma once

#include "platform/concurrency/Executor.h"
#include "platform/concurrency/MainDispatcher.h"
#include "shell/MenuActions.h"
#include "state/AppState.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velnote {

class TrayHostWatch;

// The tray icon and its menu, the user's main entry to the program: the status line, the record
// toggle, every window, the two session folders, the list of open windows, and Quit. Built once
// by setup() and kept for the life of the process; only titles, enabled and hidden flags and the
// window items change afterwards. Main thread only.
//
// Desktops without a tray host (no StatusNotifierItem host, no XEmbed tray) cannot show the icon:
// while none is present, a small main window with the menu's items stands in for it, and a second
// launch shows that window again. When a tray host appears, the icon takes over and the window
// goes; when it goes away, the window comes back.
class MenuBarController {
  public:
    struct Dependencies {
        AppState* appState = nullptr;                       // AppState::shared()
        platform::MainDispatcher* mainDispatcher = nullptr; // MainDispatcher::shared()
        MenuActions* actions = nullptr;                     // required
        // Asks the application to quit (through the delegate's quit path). Required.
        std::function<void()> quit{};
        // Whether notifications cannot be shown (no notification service). Runs on `background`;
        // empty = never denied.
        std::function<bool()> notificationsDenied{};
        platform::Executor* background = nullptr; // the shared pool at utility priority
        // Whether a tray host is present now. Empty = QSystemTrayIcon::isSystemTrayAvailable.
        std::function<bool()> trayHostPresent{};
    };

    // Window section tags, as the menu items carry them (QAction property "tag").
    static constexpr int kWindowSectionSeparatorTag = 901;
    static constexpr int kWindowSectionHeaderTag = 902;
    static constexpr int kWindowItemBaseTag = 910;

    explicit MenuBarController(Dependencies dependencies);
    ~MenuBarController();

    MenuBarController(const MenuBarController&) = delete;
    MenuBarController& operator=(const MenuBarController&) = delete;

    // Builds the tray icon and the menu, applies the recording state and the status line and keeps
    // following both.
    void setup();

    // What opening the menu does: lists the open windows, then checks the notification permission
    // (its answer shows or hides the warning item later).
    void menuWillOpen();

    // What a second launch does without a tray host: shows and raises the main window. False
    // (and nothing shown) while the icon is in a tray.
    bool presentMainWindowWithoutTray();

    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    // The window standing in for the icon; null until a launch without a tray host needs it.
    QWidget* mainWindow() const { return mainWindow_.get(); }
    QMenu* menu() const { return menu_.get(); }
    QAction* recordToggleItem() const { return recordToggleItem_; }
    QAction* statusLabelItem() const { return statusLabelItem_; }
    QAction* notificationWarningItem() const { return notificationWarningItem_; }
    // Below the status line while a speech or summary model is being obtained ("Downloading speech
    // model: 1.2 GB of 3.06 GB"); hidden otherwise.
    QAction* modelStatusItem() const { return modelStatusItem_; }
    // The drawing of the tray icon now ("mic", "hourglass", ...).
    const char* statusSymbol() const { return statusSymbol_; }

    // The status line: the application's status message, except that while the processing queue
    // works on a session ("processingCount" above 0) an idle or waiting message reads "Processing".
    static std::string statusLine(const std::string& statusMessage, std::int64_t processingCount);

  private:
    void buildMenu();
    QAction* addItem(QMenu& menu, const char* key, const char* english, std::function<void()> action);
    void applyRecordingState();
    void applyStatusLine();
    void applyModelStatus();
    void rebuildWindowSection();
    void checkNotificationPermission();
    void keepMenuOnScreen();
    void followTrayHost();
    QWidget& ensureMainWindow();

    AppState& appState_;
    platform::MainDispatcher& main_;
    Dependencies dependencies_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    QAction* recordToggleItem_ = nullptr;
    QAction* statusLabelItem_ = nullptr;
    QAction* modelStatusItem_ = nullptr;
    QAction* notificationWarningItem_ = nullptr;
    QAction* windowSectionSeparator_ = nullptr;
    QAction* windowSectionHeader_ = nullptr;
    std::vector<QAction*> mainWindowItems_;
    std::unique_ptr<QWidget> mainWindow_;
    std::unique_ptr<TrayHostWatch> trayHostWatch_;
    bool trayHostPresent_ = true;
    const char* statusSymbol_ = "mic";
    AppState::ObservationToken stateToken_;
    AppState::ObservationToken statusToken_;
    AppState::ObservationToken processingToken_;
    AppState::ObservationToken modelStatusToken_;
    AppState::ObservationToken summaryModelStatusToken_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velnote
