#include "ui/shell/TrayHostWatch.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace velnote {
namespace {

std::uint32_t internAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
}

} // namespace

TrayHostWatch::TrayHostWatch(std::function<void()> changed)
    : changed_(std::move(changed)),
      watcherName_(QStringLiteral("org.kde.StatusNotifierWatcher"), QDBusConnection::sessionBus(),
                   QDBusServiceWatcher::WatchForOwnerChange) {
    QObject::connect(&watcherName_, &QDBusServiceWatcher::serviceOwnerChanged, &context_,
                     [this] { changedSoon(); });
    if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        onX11_ = true;
        managerAtom_ = internAtom(x11->connection(), "MANAGER");
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
}

TrayHostWatch::~TrayHostWatch() {
    if (onX11_)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TrayHostWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const int kind = event->response_type & 0x7f;
    // Which window holds the tray's selection the toolkit keeps to itself: any window destroyed
    // may be it, and windows are destroyed seldom.
    const bool manager = kind == XCB_CLIENT_MESSAGE &&
                         reinterpret_cast<const xcb_client_message_event_t*>(event)->type == managerAtom_;
    if (manager || kind == XCB_DESTROY_NOTIFY)
        changedSoon();
    return false;
}

// Queued: the filter sees an event before the toolkit does.
void TrayHostWatch::changedSoon() {
    if (pending_)
        return;
    pending_ = true;
    QMetaObject::invokeMethod(
        &context_,
        [this] {
            pending_ = false;
            changed_();
        },
        Qt::QueuedConnection);
}

} // namespace velnote
