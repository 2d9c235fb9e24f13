#include "ui/shell/DesktopSessionEnd.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QThread>
#include <atomic>
#include <xcb/xcb.h>

namespace velnote {
namespace {

QtMessageHandler previousHandler = nullptr;
std::atomic<xcb_connection_t*> display{nullptr}; // read by any thread's message
std::function<void()> endForLostDisplay;
std::atomic<bool> ending{false};

// Qt says that the connection broke before it ends the process, so every message of Qt's is a
// moment to look at the connection. Only the main thread ends the process: the others' messages
// pass as they are.
void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (previousHandler != nullptr)
        previousHandler(type, context, text);
    xcb_connection_t* const connection = display.load();
    if (connection == nullptr || xcb_connection_has_error(connection) == 0)
        return;
    if (QThread::currentThread() != QCoreApplication::instance()->thread() || ending.exchange(true))
        return;
    endForLostDisplay();
}

} // namespace

DesktopSessionEnd::DesktopSessionEnd(std::function<bool()> quit, std::function<void()> displayLost)
    : quit_(std::move(quit)) {
    QCoreApplication::instance()->installEventFilter(this);
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr)
        return;
    endForLostDisplay = std::move(displayLost);
    display = x11->connection();
    previousHandler = qInstallMessageHandler(onQtMessage);
}

DesktopSessionEnd::~DesktopSessionEnd() {
    if (display.exchange(nullptr) != nullptr)
        qInstallMessageHandler(previousHandler);
}

bool DesktopSessionEnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit || quit_())
        return false;
    event->ignore(); // the application ends once its quit path is through
    return true;
}

} // namespace velnote
