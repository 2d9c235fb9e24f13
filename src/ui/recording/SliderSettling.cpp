#include "ui/recording/SliderSettling.h"

#include <QEvent>
#include <QSlider>
#include <utility>

namespace velnote {

SliderSettling::SliderSettling(QSlider& slider, Apply apply)
    : QObject(&slider), slider_(slider), apply_(std::move(apply)) {
    stepsEnd_.setSingleShot(true);
    stepsEnd_.setInterval(kStepsEndAfter);
    connect(&stepsEnd_, &QTimer::timeout, this, [this] { settle(); });
    connect(&slider_, &QSlider::valueChanged, this, [this](int position) { step(position); });
    connect(&slider_, &QSlider::sliderReleased, this, [this] { settle(); });
    slider_.installEventFilter(this);
}

void SliderSettling::show(int position) {
    showing_ = true;
    slider_.setValue(position);
    showing_ = false;
}

void SliderSettling::step(int position) {
    if (showing_)
        return;
    moving_ = position;
    apply_(position, AppState::AdjustmentChange::moving);
    // A drag settles at its release; the keys and the wheel have no such end.
    if (!slider_.isSliderDown())
        stepsEnd_.start();
}

void SliderSettling::settle() {
    stepsEnd_.stop();
    if (const std::optional<int> position = std::exchange(moving_, std::nullopt))
        apply_(*position, AppState::AdjustmentChange::settled);
}

bool SliderSettling::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &slider_ && event->type() == QEvent::Hide) {
        slider_.setSliderDown(false); // a drag cut short ends here
        settle();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace velnote
