#include "ui/recording/RecordingHeaderViews.h"

#include "ui/controls/PaletteFollow.h"
#include "ui/theme/AppTheme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QSlider>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace velnote {
namespace {

// What a muted meter or gain shows in place of its value.
QString muteText() {
    return localizedText("L10n.Recording.muteBadge", "MUTE");
}

QFont sized(const QWidget& widget, double points, QFont::Weight weight = QFont::Normal, bool mono = false) {
    QFont font = mono ? QFont(QStringLiteral("monospace")) : widget.font();
    font.setStyleHint(mono ? QFont::Monospace : QFont::AnyStyle);
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

const QColor kOrange = AppTheme::systemOrange();

constexpr int kStatusLines = 2;

constexpr double kGainStep = 0.05;
constexpr double kMinGain = 0.5;

int sliderPosition(double gain) {
    return static_cast<int>(std::lround((gain - kMinGain) / kGainStep));
}

} // namespace

// --- Header ---

RecordingHeader::RecordingHeader(RecordingViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context), dot_(new RecordingDot(this)), elapsed_(new QLabel(this)),
      layoutButton_(new QToolButton(this)), status_(new LineLimitedLabel(kStatusLines, this)),
      notices_(new QLabel(this)), timer_(new QTimer(this)), now_(context.clock->now()) {
    auto* title = new QLabel(localizedText("L10n.Recording.recording", "Recording"), this);
    title->setFont(sized(*this, 13, QFont::Bold));
    elapsed_->setFont(sized(*this, 12, QFont::DemiBold, true));
    elapsed_->setObjectName(QStringLiteral("elapsedTime"));
    layoutButton_->setAutoRaise(true);
    layoutButton_->setFont(sized(*this, 14, QFont::DemiBold));
    status_->setFont(sized(*this, 11));
    setTextTone(*status_, TextTone::secondary);
    notices_->setObjectName(QStringLiteral("recordingNotices"));
    notices_->setWordWrap(true);
    notices_->setTextFormat(Qt::PlainText);
    notices_->setFont(sized(*this, 11));
    followStatusColour(*notices_, kOrange);
    notices_->hide();

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(dot_);
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(elapsed_);
    row->addWidget(layoutButton_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 0);
    column->addLayout(row);
    column->addWidget(status_);
    column->addWidget(notices_);

    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] {
        now_ = context_.clock->now();
        elapsed_->setText(elapsedText());
    });
    connect(layoutButton_, &QToolButton::clicked, this,
            [this] { context_.settings->set("recordingFloatingCompactModeEnabled", !context_.compact()); });
}

QString RecordingHeader::elapsedText() const {
    return toQString(recording_view::elapsedText(context_.state->recordingStartedAt(), now_));
}

bool RecordingHeader::elapsedTimerRunning() const {
    return timer_->isActive();
}

void RecordingHeader::followRecordingState() {
    // The time advances only while recording and on screen; otherwise it stays at its last value.
    if (context_.recording() && isVisible()) {
        if (!timer_->isActive()) {
            now_ = context_.clock->now();
            timer_->start();
        }
    } else {
        timer_->stop();
    }
}

void RecordingHeader::refresh() {
    const bool compact = context_.compact();
    followRecordingState();
    elapsed_->setText(elapsedText());
    dot_->setVisible(context_.state->isRecordingFloatingWindowVisible() && context_.recording());
    layoutButton_->setText(
        symbolGlyph(compact ? "rectangle.expand.vertical" : "rectangle.compress.vertical"));
    layoutButton_->setObjectName(compact ? QStringLiteral("rectangle.expand.vertical")
                                         : QStringLiteral("rectangle.compress.vertical"));
    setSymbolButtonName(*layoutButton_,
                        compact ? localizedText("L10n.Recording.switchToDetail", "Switch to detail view")
                                : localizedText("L10n.Recording.switchToCompact", "Switch to compact view"));
    // A model being obtained holds up the transcript or the summary: the header says so under the
    // status.
    std::string status = context_.state->statusMessage();
    if (const auto& model = context_.state->modelDownloadStatus())
        status += (status.empty() ? "" : "\n") + *model;
    status_->setFullText(toQString(status));
    status_->setVisible(!compact);
    static_cast<QVBoxLayout*>(layout())->setSpacing(compact ? 2 : 4);
    listNotices();
}

void RecordingHeader::listNotices() {
    // Each notice once: the status line above may say one of them already, when it says it whole.
    const std::string& status = context_.state->statusMessage();
    std::vector<std::string> notices = context_.state->recordingNotices();
    if (const auto& screenTextOff = context_.state->screenTextOff())
        notices.push_back(screenTextOff->text);
    QStringList lines;
    for (const std::string& notice : notices)
        if (context_.compact() || notice != status || status_->cutsText())
            lines << toQString(notice);
    notices_->setText(lines.join(QLatin1Char('\n')));
    notices_->setVisible(!lines.isEmpty() && context_.recording());
}

// The status line refits its text to its new width before this, which may cut it or no longer.
void RecordingHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    listNotices();
}

void RecordingHeader::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

// --- Gain row ---

GainSliderRow::GainSliderRow(QString title, double maxGain, Binding binding, QWidget* parent)
    : QWidget(parent), binding_(std::move(binding)), mute_(new QToolButton(this)),
      title_(new QLabel(title, this)), slider_(new QSlider(Qt::Horizontal, this)), value_(new QLabel(this)) {
    mute_->setAutoRaise(true);
    title_->setFont(sized(*this, 11));
    fitWidth(*title_, {title}, 36);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value_->setFont(sized(*this, 11, QFont::Normal, true));
    fitWidth(*value_, {QStringLiteral("20.00x"), muteText()}, 36);
    slider_->setRange(0, sliderPosition(maxGain));
    settling_ = new SliderSettling(*slider_, [this](int position, AppState::AdjustmentChange change) {
        binding_.setGain(kMinGain + position * kGainStep, change);
    });
    slider_->setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(mute_);
    row->addWidget(title_);
    row->addWidget(slider_, 1);
    row->addWidget(value_);
    connect(mute_, &QToolButton::clicked, this, [this] { binding_.toggleMute(); });
}

void GainSliderRow::refresh() {
    const bool muted = binding_.muted();
    const double gain = binding_.gain();
    settling_->show(sliderPosition(gain)); // a gain changed elsewhere is not written back
    slider_->setEnabled(!muted);
    mute_->setText(symbolGlyph(muted ? "speaker.slash.fill" : "speaker.wave.2.fill"));
    mute_->setObjectName(muted ? QStringLiteral("speaker.slash.fill")
                               : QStringLiteral("speaker.wave.2.fill"));
    setSymbolButtonName(*mute_, muted ? localizedText("L10n.Recording.muted", "Muted (click to unmute)")
                                      : localizedText("L10n.Recording.clickToMute", "Click to mute"));
    const QPalette& palette = windowPalette(*this);
    setTextColor(*mute_, muted ? AppTheme::statusText(kOrange, palette) : secondaryColor(palette));
    setTextColor(*title_, muted ? tertiaryColor(palette) : secondaryColor(palette));
    value_->setText(muted ? muteText() : toQString(recording_view::gainText(gain)));
    setTextColor(*value_, muted ? AppTheme::statusText(kOrange, palette) : secondaryColor(palette));
}

// --- Level row ---

InputLevelRow::InputLevelRow(QString title, bool isMic, AppState& state, QWidget* parent)
    : QWidget(parent), isMic_(isMic), state_(state), title_(new QLabel(title, this)),
      bar_(new LevelBar(this)), text_(new QLabel(this)) {
    title_->setFont(sized(*this, 12, QFont::Medium, true));
    fitWidth(*title_, {title}, 24);
    text_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    text_->setFont(sized(*this, 11, QFont::Normal, true));
    fitWidth(*text_, {QStringLiteral("100%"), muteText()}, 36);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(title_);
    row->addWidget(bar_, 1);
    row->addWidget(text_);
}

void InputLevelRow::refresh() {
    const double level = isMic_ ? state_.micInputLevel() : state_.sysInputLevel();
    const bool muted = isMic_ ? state_.micMuted() : state_.sysMuted();
    bar_->setLevel(level, muted);
    text_->setText(muted ? muteText() : toQString(recording_view::levelPercent(level)));
    const QPalette& palette = windowPalette(*this);
    setTextColor(*text_, muted ? AppTheme::statusText(kOrange, palette) : secondaryColor(palette));
    setTextColor(*title_, muted ? tertiaryColor(palette) : palette.color(QPalette::WindowText));
}

// --- Audio section ---

AudioControlsSection::AudioControlsSection(RecordingViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context), voiceProcessing_(new QCheckBox(this)),
      voiceProcessingCaption_(new CheckBoxCaption(
          localizedText("L10n.Preferences.voiceProcessing", "Voice Processing (Echo/Noise Cancellation)"),
          *voiceProcessing_, this)),
      microphone_(new MicrophonePicker(
          Binding<std::string>([&context] { return context.settings->string("micDeviceUID").value_or(""); },
                               [&context](const std::string& id) {
                                   // The running recording follows the setting (see RecordingFloatingView).
                                   if (id.empty()) {
                                       context.settings->remove("micDeviceUID");
                                   } else {
                                       context.settings->set("micDeviceUID", id);
                                   }
                               }),
          {}, this)),
      micLevel_(
          new InputLevelRow(localizedText("L10n.Recording.micLevel", "Mic"), true, *context.state, this)),
      micGain_(new GainSliderRow(localizedText("L10n.Recording.micGain", "Mic Gain"), 20,
                                 {.gain = [&context] { return context.state->micInputGain(); },
                                  .setGain =
                                      [&context](double gain, AppState::AdjustmentChange change) {
                                          context.state->setMicInputGain(gain, change);
                                      },
                                  .muted = [&context] { return context.state->micMuted(); },
                                  .toggleMute = [&context] { context.state->toggleMicMuted(); }},
                                 this)),
      sysLevel_(
          new InputLevelRow(localizedText("L10n.Recording.sysLevel", "Sys"), false, *context.state, this)),
      restart_(new QToolButton(this)),
      sysGain_(new GainSliderRow(localizedText("L10n.Recording.sysGain", "Sys Gain"), 3,
                                 {.gain = [&context] { return context.state->sysInputGain(); },
                                  .setGain =
                                      [&context](double gain, AppState::AdjustmentChange change) {
                                          context.state->setSysInputGain(gain, change);
                                      },
                                  .muted = [&context] { return context.state->sysMuted(); },
                                  .toggleMute = [&context] { context.state->toggleSysMuted(); }},
                                 this)) {
    voiceProcessingCaption_->setFont(sized(*this, 11, QFont::Medium));
    voiceProcessing_->setAccessibleName(voiceProcessingCaption_->text());
    restart_->setAutoRaise(true);
    restart_->setText(symbolGlyph("arrow.clockwise"));
    setSymbolButtonName(*restart_,
                        localizedText("L10n.Recording.restartSysAudio", "Restart system audio stream"));

    auto* switchRow = new QHBoxLayout;
    switchRow->setSpacing(6);
    switchRow->addWidget(voiceProcessing_, 0, Qt::AlignTop);
    switchRow->addWidget(voiceProcessingCaption_, 1);
    // The microphone's choice beside its meter, as the system audio's restart is beside its own.
    microphone_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    microphone_->setMinimumContentsLength(10);
    microphone_->setFont(sized(*this, 11));
    // Assistive tools on Linux name a box by the label beside it ("labelled by"); the panel has no
    // room to show one, so the label is there for them alone.
    auto* microphoneName = new QLabel(localizedText("L10n.Recording.microphone", "Microphone"), this);
    microphoneName->setBuddy(microphone_);
    microphoneName->hide();
    auto* micRow = new QHBoxLayout;
    micRow->setSpacing(6);
    micRow->addWidget(micLevel_, 1);
    micRow->addWidget(microphone_);
    auto* sysRow = new QHBoxLayout;
    sysRow->setSpacing(6);
    sysRow->addWidget(sysLevel_, 1);
    sysRow->addWidget(restart_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 1, 0, 1);
    column->setSpacing(6);
    column->addLayout(switchRow);
    column->addWidget(divider(this));
    column->addLayout(micRow);
    column->addWidget(micGain_);
    column->addWidget(divider(this));
    column->addLayout(sysRow);
    column->addWidget(sysGain_);

    // The view restarts the microphone when the setting changes, from here or from elsewhere.
    connect(voiceProcessing_, &QCheckBox::clicked, this,
            [this](bool on) { context_.settings->set("enableVoiceProcessing", on); });
    connect(restart_, &QToolButton::clicked, this, [this] { context_.actions.restartSystemAudioCapture(); });
}

void AudioControlsSection::refresh() {
    const bool available = context_.voiceProcessingAvailable;
    voiceProcessing_->setEnabled(available);
    voiceProcessingCaption_->setEnabled(available);
    voiceProcessing_->setChecked(available && context_.voiceProcessing());
    const QString help =
        available
            ? localizedText(
                  "L10n.Preferences.voiceProcessingNote",
                  "Takes the echo of what this computer plays (the recorded system audio) out of the "
                  "microphone track; noise and the microphone's level stay as they are. Recommended when "
                  "recording both mic and system audio without headphones.")
            : localizedText("L10n.Recording.voiceProcessingUnavailable",
                            "The sound server has no echo-cancel filter: the microphone is recorded "
                            "without voice processing.");
    voiceProcessing_->setToolTip(help);
    voiceProcessingCaption_->setToolTip(help);
    microphone_->showChoice();
    micGain_->refresh();
    sysGain_->refresh();
    refreshLevels();
}

void AudioControlsSection::refreshLevels() {
    micLevel_->refresh();
    sysLevel_->refresh();
}

} // namespace velnote
