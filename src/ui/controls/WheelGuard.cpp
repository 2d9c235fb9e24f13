#include "ui/controls/WheelGuard.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDial>
#include <QEvent>
#include <QSlider>

namespace velnote {
namespace {

// Controls that hold a setting; scroll bars (sliders too) are left alone: they are what scrolls.
bool isGuarded(const QObject* object) {
    return qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractSpinBox*>(object) ||
           qobject_cast<const QSlider*>(object) || qobject_cast<const QDial*>(object);
}

class WheelGuard final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType() || !isGuarded(watched))
            return false;
        auto* control = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Polish && control->focusPolicy() == Qt::WheelFocus)
            control->setFocusPolicy(Qt::StrongFocus); // the wheel alone never focuses it
        if (event->type() == QEvent::Wheel && !control->hasFocus()) {
            // Left unaccepted, the wheel goes on to the parents: the scroll area scrolls.
            event->ignore();
            return true;
        }
        return false;
    }
};

} // namespace

void installWheelGuard(QCoreApplication& application) {
    static const char* const kInstalled = "velnoteWheelGuard";
    if (application.property(kInstalled).toBool())
        return;
    application.setProperty(kInstalled, true);
    application.installEventFilter(new WheelGuard(&application));
}

} // namespace velnote
