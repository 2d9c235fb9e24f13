#include "ui/picker/QtRegionPicker.h"

#include "ui/controls/DesktopPixels.h"
#include "ui/picker/RegionPickerWindow.h"

#include <QGuiApplication>
#include <QScreen>

namespace velnote {

void QtRegionPicker::pickRegion(const DisplayScreen& screen,
                                std::function<void(std::optional<ScreenRect>)> completion) {
    // The screen's frame is in the desktop's pixels; the overlay covers it in Qt's.
    QScreen* target = screenWithDesktopFrame(screen.frame);
    const double scale = target != nullptr ? target->devicePixelRatio() : 1.0;
    if (target == nullptr)
        target = QGuiApplication::primaryScreen();
    // The screen as it is now, drawn under the dimming (X draws no transparency without a
    // compositing manager).
    QPixmap background;
    if (target != nullptr && screen.frame.width >= 1 && screen.frame.height >= 1) {
        const QRect area = target->geometry();
        background = target->grabWindow(
            0, static_cast<int>(screen.frame.x) - area.x(), static_cast<int>(screen.frame.y) - area.y(),
            static_cast<int>(screen.frame.width / scale), static_cast<int>(screen.frame.height / scale));
    }
    auto* window = new RegionPickerWindow(screen.frame, scale, background, std::move(completion));
    if (target != nullptr)
        window->setScreen(target);
    // Only X11 lets the application place its window. A Wayland compositor places it itself (a
    // tiling one beside the other windows, another below its bar), so there the picker asks for
    // the whole screen, where its points are the screen's.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        window->show();
    else
        window->showFullScreen();
    window->raise();
    window->activateWindow();
    window->setFocus();
}

} // namespace velnote
