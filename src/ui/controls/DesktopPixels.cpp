#include "ui/controls/DesktopPixels.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace velnote {

ScreenRect toDesktopPixels(const QRectF& logical, const QScreen& screen) {
    const QPointF origin = screen.geometry().topLeft();
    const double ratio = screen.devicePixelRatio();
    return ScreenRect{.x = origin.x() + (logical.x() - origin.x()) * ratio,
                      .y = origin.y() + (logical.y() - origin.y()) * ratio,
                      .width = logical.width() * ratio,
                      .height = logical.height() * ratio};
}

QScreen* screenWithDesktopFrame(const ScreenRect& frame) {
    for (QScreen* screen : QGuiApplication::screens()) {
        const ScreenRect pixels = toDesktopPixels(screen->geometry(), *screen);
        // A size divided by a fractional ratio was rounded to whole logical pixels.
        const double slack = screen->devicePixelRatio();
        if (pixels.x == frame.x && pixels.y == frame.y && std::abs(pixels.width - frame.width) <= slack &&
            std::abs(pixels.height - frame.height) <= slack)
            return screen;
    }
    return nullptr;
}

} // namespace velnote
