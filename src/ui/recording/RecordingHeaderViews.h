#pragma once

#include "ui/controls/LineLimitedLabel.h"
#include "ui/recording/RecordingViewContext.h"
#include "ui/recording/RecordingWidgets.h"
#include "ui/recording/SliderSettling.h"
#include "ui/settings/MicrophonePicker.h"

#include <QWidget>

class QCheckBox;
class QSlider;
class QTimer;
class QToolButton;

namespace velnote {

// The panel's header: the recording dot, "Recording", the elapsed time, the layout button and,
// in the regular layout, the status line. Main thread only.
class RecordingHeader : public QWidget {
  public:
    explicit RecordingHeader(RecordingViewContext& context, QWidget* parent = nullptr);
    void refresh();

    QString elapsedText() const;
    QToolButton* layoutButton() const { return layoutButton_; }
    RecordingDot* dot() const { return dot_; }
    LineLimitedLabel* statusLine() const { return status_; }
    QLabel* noticesLine() const { return notices_; }
    bool elapsedTimerRunning() const;

  protected:
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void followRecordingState();
    void listNotices();

    RecordingViewContext& context_;
    RecordingDot* dot_;
    QLabel* elapsed_;
    QToolButton* layoutButton_;
    LineLimitedLabel* status_; // at most two lines
    QLabel* notices_;          // what the recording goes on without, also in the compact layout
    QTimer* timer_;            // ticks once a second while recording and on screen
    platform::Clock::SteadyTime now_;
};

// One gain row: mute button, title, slider from 0.5 to `maxGain` in steps of 0.05, value text.
// Each step of the slider is set as moving, and the value where the steps stop as settled (see
// SliderSettling).
class GainSliderRow : public QWidget {
  public:
    struct Binding {
        std::function<double()> gain;
        std::function<void(double, AppState::AdjustmentChange)> setGain;
        std::function<bool()> muted;
        std::function<void()> toggleMute;
    };
    GainSliderRow(QString title, double maxGain, Binding binding, QWidget* parent = nullptr);
    void refresh();

    QToolButton* muteButton() const { return mute_; }
    QLabel* title() const { return title_; }
    QSlider* slider() const { return slider_; }
    QLabel* valueText() const { return value_; }

  private:
    Binding binding_;
    QToolButton* mute_;
    QLabel* title_;
    QSlider* slider_;
    QLabel* value_;
    SliderSettling* settling_ = nullptr;
};

// One level meter row: "Mic" or "Sys", the bar and the percentage (or "MUTE").
class InputLevelRow : public QWidget {
  public:
    InputLevelRow(QString title, bool isMic, AppState& state, QWidget* parent = nullptr);
    void refresh();
    QLabel* title() const { return title_; }
    QLabel* levelText() const { return text_; }
    LevelBar* bar() const { return bar_; }

  private:
    bool isMic_;
    AppState& state_;
    QLabel* title_;
    LevelBar* bar_;
    QLabel* text_;
};

// The "volume" section: voice processing, both level meters and gain rows, and the restart of
// the system-audio stream.
class AudioControlsSection : public QWidget {
  public:
    explicit AudioControlsSection(RecordingViewContext& context, QWidget* parent = nullptr);
    void refresh();
    void refreshLevels(); // the two meters only

    QCheckBox* voiceProcessing() const { return voiceProcessing_; }
    QLabel* voiceProcessingCaption() const { return voiceProcessingCaption_; }
    MicrophonePicker* microphone() const { return microphone_; }
    GainSliderRow* micGain() const { return micGain_; }
    GainSliderRow* sysGain() const { return sysGain_; }
    InputLevelRow* micLevel() const { return micLevel_; }
    InputLevelRow* sysLevel() const { return sysLevel_; }
    QToolButton* restartButton() const { return restart_; }

  private:
    RecordingViewContext& context_;
    QCheckBox* voiceProcessing_;
    CheckBoxCaption* voiceProcessingCaption_;
    MicrophonePicker* microphone_;
    InputLevelRow* micLevel_;
    GainSliderRow* micGain_;
    InputLevelRow* sysLevel_;
    QToolButton* restart_;
    GainSliderRow* sysGain_;
};

} // namespace velnote
