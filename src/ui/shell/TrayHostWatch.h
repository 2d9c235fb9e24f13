#pragma once

#include <QAbstractNativeEventFilter>
#include <QDBusServiceWatcher>
#include <QObject>
#include <cstdint>
#include <functional>

namespace velnote {

// Tells when the desktop's tray host may have come or gone, so that QSystemTrayIcon's answer is
// asked again then instead of on a timer. The toolkit's answer follows two things, both watched
// here on the toolkit's own connections:
// - the owner of the StatusNotifierItem watcher's bus name, which the toolkit asks on every call
//   once it has chosen that kind of tray (it chooses once per process, at its first icon);
// - the XEmbed tray's window, which the toolkit learns from the MANAGER message a tray sends to
//   the root window when it takes the selection, and forgets when that window is destroyed.
// `changed` runs on the main thread once the toolkit has taken the event in, at most once per turn
// of the event loop. Made and destroyed on the main thread, after the QApplication.
class TrayHostWatch final : private QAbstractNativeEventFilter {
  public:
    explicit TrayHostWatch(std::function<void()> changed);
    ~TrayHostWatch() override;

    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    void changedSoon();

    std::function<void()> changed_;
    QObject context_; // the queued calls go with it
    QDBusServiceWatcher watcherName_;
    bool onX11_ = false;
    std::uint32_t managerAtom_ = 0;
    bool pending_ = false;
};

} // namespace velnote
