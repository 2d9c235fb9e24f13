#include "ui/controls/ScreenFitting.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>

namespace velnote {
namespace {

const QScreen* screenOf(const QWidget& window) {
    return window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
}

// How long after a window is shown its frame is looked at again.
constexpr std::chrono::milliseconds kFramedDelay{250};

// The last frame the window manager was seen to put around a window, else room for a title bar.
// Main thread only, as every window is.
QMargins& lastMeasuredDecoration() {
    static QMargins decoration(2, 30, 2, 2);
    return decoration;
}

} // namespace

QRect movedInside(QRect frame, const QRect& area) {
    frame.moveRight(std::min(frame.right(), area.right()));
    frame.moveBottom(std::min(frame.bottom(), area.bottom()));
    frame.moveLeft(std::max(frame.left(), area.left()));
    frame.moveTop(std::max(frame.top(), area.top()));
    return frame;
}

QMargins windowDecoration(const QWidget& window) {
    const QRect inner = window.geometry();
    const QRect outer = window.frameGeometry();
    const QMargins measured(inner.left() - outer.left(), inner.top() - outer.top(),
                            outer.right() - inner.right(), outer.bottom() - inner.bottom());
    if (!measured.isNull())
        lastMeasuredDecoration() = measured;
    if (!measured.isNull() || window.isVisible())
        return measured;
    return lastMeasuredDecoration();
}

void fitOnScreen(QWidget& window) {
    const QScreen* screen = screenOf(window);
    if (screen == nullptr)
        return;
    const QMargins decoration = windowDecoration(window);
    const QRect room = screen->availableGeometry().marginsRemoved(decoration);
    const QSize size = window.size().boundedTo(room.size()).expandedTo(window.minimumSize());
    if (size != window.size())
        window.resize(size);
    const QRect frame = movedInside(QRect(window.geometry().topLeft(), size).marginsAdded(decoration),
                                    screen->availableGeometry());
    if (frame.topLeft() != window.frameGeometry().topLeft())
        window.move(frame.topLeft());
}

void centreOnScreen(QWidget& window) {
    const QScreen* screen = screenOf(window);
    if (screen == nullptr)
        return;
    QRect frame = window.geometry().marginsAdded(windowDecoration(window));
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

void placeOnScreen(QWidget& window) {
    fitOnScreen(window);
    centreOnScreen(window);
    // The frame is known only once the window manager has put it around the shown window: a
    // taller title bar than expected must not push the window past the screen's edge.
    QTimer::singleShot(kFramedDelay, &window, [&window] {
        const QScreen* screen = screenOf(window);
        if (window.isVisible() && screen != nullptr &&
            !screen->availableGeometry().contains(window.frameGeometry()))
            fitOnScreen(window);
    });
}

} // namespace velnote
