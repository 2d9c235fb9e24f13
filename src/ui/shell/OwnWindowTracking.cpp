#include "ui/shell/OwnWindowTracking.h"

#include "ui/controls/DesktopPixels.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace velnote {
namespace {

class OwnWindowTracker final : public QObject {
  public:
    OwnWindowTracker(QApplication& application, OwnWindows& windows)
        : QObject(&application), windows_(windows) {
        refresh_.setSingleShot(true);
        refresh_.setInterval(0);
        connect(&refresh_, &QTimer::timeout, this, [this] { refresh(); });
        connect(&application, &QGuiApplication::focusWindowChanged, this, [this] { refresh(); });
        application.installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
            if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
                refresh_.start(); // once for a burst of them
            break;
        default:
            break;
        }
        return false;
    }

  private:
    void refresh() {
        std::vector<ScreenRect> frames;
        // Elsewhere (Wayland) a window's position is not the desktop's to tell.
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            for (const QWidget* window : QApplication::topLevelWidgets()) {
                if (!window->isVisible())
                    continue;
                if (const QScreen* screen = window->screen())
                    frames.push_back(toDesktopPixels(window->frameGeometry(), *screen));
            }
        }
        windows_.update(std::move(frames), QGuiApplication::focusWindow() != nullptr);
    }

    OwnWindows& windows_;
    QTimer refresh_;
};

} // namespace

void trackOwnWindows(QApplication& application, OwnWindows& windows) {
    new OwnWindowTracker(application, windows); // owned by the application
}

} // namespace velnote
