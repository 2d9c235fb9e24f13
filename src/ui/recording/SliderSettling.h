#pragma once

#include "state/AppState.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

class QSlider;

namespace velnote {

// Hands each step of a slider on as `moving`, and its value once the steps stop as `settled`: where
// a drag ends, a moment after the last step of the keys or the wheel, or when the slider hides
// before either (the section closes, the panel hides). A slider that did not move settles nothing.
// Main thread only; lives as long as the slider.
class SliderSettling : public QObject {
  public:
    using Apply = std::function<void(int position, AppState::AdjustmentChange change)>;
    static constexpr std::chrono::milliseconds kStepsEndAfter{600};

    SliderSettling(QSlider& slider, Apply apply);
    // Puts the slider at a value set elsewhere, handing nothing on.
    void show(int position);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void step(int position);
    void settle();

    QSlider& slider_;
    Apply apply_;
    QTimer stepsEnd_;
    std::optional<int> moving_; // the last position handed on as moving, until it settles
    bool showing_ = false;
};

} // namespace velnote
