#include "ui/controls/PaletteFollow.h"

#include "ui/theme/AppTheme.h"

#include <QEvent>
#include <QPointer>

namespace velnote {
namespace {

class PaletteFollower final : public QObject {
  public:
    PaletteFollower(QWidget& widget, std::function<void()> apply)
        : QObject(&widget), widget_(widget), apply_(std::move(apply)) {
        widget.installEventFilter(this);
        watchWindow();
    }

    void run() {
        applying_ = true;
        apply_();
        applying_ = false;
    }

  protected:
    // The application hands a new palette to its widgets one by one: the work waits for the event
    // loop's next turn, when every widget (the window, the parents) has its own.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched == &widget_ && type == QEvent::Show)
            watchWindow();
        if (!applying_ && !queued_ &&
            (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange ||
             type == QEvent::ThemeChange)) {
            queued_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    queued_ = false;
                    run();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    // A widget whose palette a style sheet sets hears of no change; its window does. A widget made
    // before it was put in its window is watched there once it shows.
    void watchWindow() {
        QWidget* window = widget_.window();
        if (window == &widget_ || window == window_)
            return;
        if (window_ != nullptr)
            window_->removeEventFilter(this);
        window_ = window;
        window->installEventFilter(this);
    }

    QWidget& widget_;
    QPointer<QWidget> window_;
    std::function<void()> apply_;
    bool applying_ = false;
    bool queued_ = false;
};

} // namespace

void followPalette(QWidget& widget, std::function<void()> apply) {
    (new PaletteFollower(widget, std::move(apply)))->run();
}

void followStyleSheet(QWidget& widget, std::function<QString(const QPalette&)> sheet) {
    followPalette(widget, [&widget, sheet = std::move(sheet)] {
        widget.setStyleSheet(sheet(widget.window()->palette()));
    });
}

void followBackground(QWidget& widget, const AdaptiveColor& colour) {
    widget.setAutoFillBackground(true);
    followPalette(widget, [&widget, colour] {
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, colour.resolve(widget.window()->palette()));
        widget.setPalette(palette);
    });
}

void followStatusColour(QWidget& widget, const QColor& hue) {
    followPalette(widget, [&widget, hue] {
        QPalette palette = widget.palette();
        const QColor text = AppTheme::statusText(hue, palette, widget.backgroundRole());
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) // disabled stays grey
            for (const QPalette::ColorRole role :
                 {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
                palette.setColor(group, role, text);
        widget.setPalette(palette);
    });
}

} // namespace velnote
