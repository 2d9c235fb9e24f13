#include "ui/recording/RecordingFloatingView.h"

#include "capture/recording/MicrophoneCapture.h"
#include "platform/concurrency/SystemClock.h"
#include "session/l10n/L10n.h"
#include "ui/controls/PaletteFollow.h"
#include "ui/recording/RecordingWindowFrames.h"
#include "ui/theme/AppTheme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <utility>

namespace velnote {
namespace {

constexpr const char* kOpenSectionsKey = "recordingFloatingOpenSections";
constexpr const char* kCompactKey = "recordingFloatingCompactModeEnabled";
constexpr const char* kDisplayTranslationKey = "liveTranscriptDisplayInOutputLanguage";
constexpr const char* kVoiceProcessingKey = "enableVoiceProcessing";
constexpr const char* kMicDeviceKey = "micDeviceUID";

// The worker reads the state the view was given, not necessarily the process's.
LiveTranslationWorkerDependencies translationDependencies(LiveTranslationWorkerDependencies dependencies,
                                                          AppState& state) {
    if (!dependencies.snapshot) {
        dependencies.snapshot = [&state](std::optional<TranscriptLinesMark> since) {
            return translationWorkerState(state, since);
        };
    }
    if (!dependencies.pendingText) {
        dependencies.pendingText = [&state] { return state.transcriptPendingTextBuffer().latest; };
    }
    if (!dependencies.recentLines) {
        dependencies.recentLines = [&state](std::size_t count) {
            return recentTranscriptLines(state, count);
        };
    }
    if (!dependencies.activeSessionDir) {
        dependencies.activeSessionDir = [&state] { return state.activeSessionDir(); };
    }
    return dependencies;
}

const std::vector<AppStateField> kShownFields{
    AppStateField::recordingState,
    AppStateField::recordingStartedAt,
    AppStateField::statusMessage,
    AppStateField::transcriptionModelStatus,
    AppStateField::summaryModelStatus,
    AppStateField::isRecordingFloatingWindowVisible,
    AppStateField::micInputLevel,
    AppStateField::sysInputLevel,
    AppStateField::micInputGain,
    AppStateField::sysInputGain,
    AppStateField::micMuted,
    AppStateField::sysMuted,
    AppStateField::liveTranscriptLines,
    AppStateField::liveTranscriptPendingText,
    AppStateField::liveTranscriptPending,
    AppStateField::liveTranscriptError,
    AppStateField::liveSummary,
    AppStateField::liveSummaryPending,
    AppStateField::liveSummaryError,
    AppStateField::liveSummaryEnabled,
    AppStateField::liveSummaryIntervalMinutes,
    AppStateField::captureRegion,
    AppStateField::liveActivity,
    AppStateField::activeSessionDir,
    AppStateField::activeSessionConfig,
    AppStateField::screenTextOff,
    AppStateField::recordingNotices,
    AppStateField::transcriptLinesBuffer,
    AppStateField::transcriptPendingTextBuffer,
};

// A new line or interim text changes several of these at once: one redraw follows them all.
constexpr std::array kLiveTextFields{
    AppStateField::liveTranscriptLines,         AppStateField::liveTranscriptPendingText,
    AppStateField::liveTranscriptPending,       AppStateField::transcriptLinesBuffer,
    AppStateField::transcriptPendingTextBuffer,
};

// The sections' scroll area: as wide as the sections need (they are never squeezed sideways), as
// low as one section header, so that the panel can stop at the screen's height and scroll.
class SectionScrollArea final : public QScrollArea {
  public:
    explicit SectionScrollArea(QWidget* parent) : QScrollArea(parent) {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        viewport()->setAutoFillBackground(false);
    }
    QSize minimumSizeHint() const override {
        const QSize content = widget() != nullptr ? widget()->minimumSizeHint() : QSize();
        return {content.width() + verticalScrollBar()->sizeHint().width(), std::min(content.height(), 48)};
    }
    QSize sizeHint() const override {
        const QSize content = widget() != nullptr ? widget()->sizeHint() : QSize();
        return {content.width() + verticalScrollBar()->sizeHint().width(), content.height()};
    }

  protected:
    // A section opened or a text grew inside: the panel around is told, so it can grow.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::event(event);
    }
};

} // namespace

// --- Accordion ---

AccordionSection::AccordionSection(std::string id, const QString& title, std::string_view symbol,
                                   QWidget* content, QWidget* parent)
    : QWidget(parent), id_(std::move(id)), header_(new QPushButton(this)),
      chevron_(new SymbolLabel("chevron.right", header_)), title_(new QLabel(title, header_)),
      content_(content), body_(new QWidget(this)) {
    header_->setFlat(true);
    header_->setObjectName(QString::fromStdString(id_));
    header_->setAccessibleName(title);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    QFont font = title_->font();
    font.setPointSizeF(13);
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    chevron_->setFont(font);
    row->addWidget(chevron_);
    row->addWidget(title_);
    row->addStretch(1);
    row->addWidget(new SymbolLabel(symbol, header_));
    header_->setMinimumHeight(title_->sizeHint().height() + 12);

    // The padding is the content's: a closed section is its header alone.
    auto* padded = new QVBoxLayout(body_);
    padded->setContentsMargins(10, 8, 10, 8);
    padded->addWidget(content_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(body_, 1);
    setAttribute(Qt::WA_StyledBackground);
    // The class has no meta-object of its own, so a sheet cannot select it by its name: by a property.
    setProperty("accordionSection", true);
    setObjectName(QString::fromStdString(id_));
    restyle();
}

void AccordionSection::restyle() {
    const QPalette& palette = windowPalette(*this);
    setStyleSheetIfChanged(
        *this,
        QStringLiteral("QWidget[accordionSection=\"true\"] { background-color: %1; border: 0.8px solid %2; "
                       "border-radius: 10px; }")
            .arg(AppTheme::hudCardBackground().resolve(palette).name(QColor::HexArgb),
                 AppTheme::hudCardBorder().resolve(palette).name(QColor::HexArgb)));
}

void AccordionSection::setOpen(bool open, bool panelVisible) {
    chevron_->setSymbol(open ? "chevron.down" : "chevron.right");
    // Assistive tools read the arrow as the section's state, not as a stray "▾".
    chevron_->setAccessibleName(open ? localizedText("L10n.Recording.sectionExpanded", "Expanded")
                                     : localizedText("L10n.Recording.sectionCollapsed", "Collapsed"));
    const QPalette& palette = windowPalette(*this);
    // The header's sheet first: setting it puts back the title's colour of the last time.
    setStyleSheetIfChanged(
        *header_, open ? QStringLiteral("QPushButton { background-color: %1; border: none; }")
                             .arg(AppTheme::sectionHeaderBackground().resolve(palette).name(QColor::HexArgb))
                       : QStringLiteral("QPushButton { background-color: transparent; border: none; }"));
    setTextColor(*title_, open ? palette.color(QPalette::WindowText) : secondaryColor(palette));
    body_->setVisible(open && panelVisible);
}

// --- View ---

RecordingFloatingView::RecordingFloatingView(Dependencies dependencies, QWidget* parent) : QWidget(parent) {
    AppState& state = dependencies.state != nullptr ? *dependencies.state : AppState::shared();
    dependencies.translation.onChange = [this, next = std::move(dependencies.translation.onChange)] {
        if (actionRow_ != nullptr) { // the worker may report before the widgets exist
            refresh();
        }
        if (next) {
            next();
        }
    };
    translation_ = std::make_unique<LiveTranslationWorker>(
        translationDependencies(std::move(dependencies.translation), state));
    voiceProcessingAvailable_ = dependencies.voiceProcessingAvailable
                                    ? std::move(dependencies.voiceProcessingAvailable)
                                    : [] { return MicrophoneCapture::voiceProcessingAvailable(); };
    context_ = RecordingViewContext{
        .state = &state,
        .settings =
            dependencies.settings != nullptr ? dependencies.settings : &platform::SettingsStore::standard(),
        .actions =
            dependencies.actions ? std::move(*dependencies.actions) : RecordingWindowActions::defaults(),
        .translation = translation_.get(),
        .clock = dependencies.clock != nullptr ? dependencies.clock : &platform::SystemClock::shared(),
    };

    header_ = new RecordingHeader(context_, this);
    audio_ = new AudioControlsSection(context_);
    activity_ = new ActivitySection(context_);
    transcript_ = new TranscriptSection(context_);
    summary_ = new SummarySection(context_);

    sectionScroll_ = new SectionScrollArea(this);
    sectionArea_ = new QWidget;
    sectionArea_->setAutoFillBackground(false);
    auto* sectionStack = new QVBoxLayout(sectionArea_);
    sectionStack->setContentsMargins(6, 4, 6, 2);
    sectionStack->setSpacing(10);
    struct SectionSpec {
        std::string_view id;
        const char* key;
        const char* english;
        const char* symbol;
        QWidget* content;
        int stretch;
    };
    for (const SectionSpec& spec :
         {SectionSpec{recording_view::kVolume, "L10n.Recording.audioControls", "Audio Controls",
                      "speaker.wave.2", audio_, 0},
          SectionSpec{recording_view::kActivity, "L10n.Recording.currentActivity", "Current Activity",
                      "person.crop.rectangle.stack", activity_, 0},
          SectionSpec{recording_view::kTranscription, "L10n.Recording.liveTranscript", "Live Transcript",
                      "text.bubble", transcript_, 1},
          SectionSpec{recording_view::kSummary, "L10n.Recording.liveSummary", "Live Summary", "sparkles",
                      summary_, 1}}) {
        auto* section = new AccordionSection(std::string(spec.id), localizedText(spec.key, spec.english),
                                             spec.symbol, spec.content, sectionArea_);
        sections_.push_back(section);
        sectionStack->addWidget(section, spec.stretch);
        connect(section->headerButton(), &QPushButton::clicked, this,
                [this, id = std::string(spec.id)] { toggleSection(id); });
    }
    sectionStack->addStretch(0);
    sectionScroll_->setWidget(sectionArea_);

    compactArea_ = new QWidget(this);
    waveform_ = new CompactWaveform(compactArea_);
    latestLine_ = new CompactLatestLine(compactArea_);
    auto* compactStack = new QVBoxLayout(compactArea_);
    compactStack->setContentsMargins(6, 6 + 4, 6, 6);
    compactStack->setSpacing(8);
    compactStack->addWidget(waveform_);
    compactStack->addWidget(latestLine_);

    actionArea_ = new QWidget(this);
    actionRow_ = new ActionRow(context_, actionArea_);
    auto* actionPadding = new QVBoxLayout(actionArea_);
    actionPadding->setContentsMargins(10, 10, 10, 10);
    actionPadding->addWidget(actionRow_);
    actionArea_->setAttribute(Qt::WA_StyledBackground);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(divider(this));
    column->addWidget(sectionScroll_, 1);
    column->addWidget(compactArea_, 1, Qt::AlignTop);
    column->addWidget(divider(this));
    column->addWidget(actionArea_);
    setMinimumWidth(260);

    header_->installEventFilter(this);
    actionArea_->installEventFilter(this);

    stateObservation_ = state.observe(kShownFields, [this](AppStateField field) {
        if (field == AppStateField::micInputLevel || field == AppStateField::sysInputLevel) {
            refreshLevels();
            return;
        }
        if (field == AppStateField::liveTranscriptLines ||
            field == AppStateField::liveTranscriptPendingText) {
            ++context_.liveTextRevision;
        }
        if (field == AppStateField::recordingState) {
            translation_->recordingStateChanged(context_.recording());
            syncSectionActivity();
        }
        if (std::ranges::find(kLiveTextFields, field) != kLiveTextFields.end()) {
            refreshSoon();
        } else {
            refresh();
        }
    });
    // Settings can change on any thread; the view follows on its own.
    settingsObservation_ = context_.settings->observe([this](const std::string& key) {
        QMetaObject::invokeMethod(this, [this, key] { settingChanged(key); });
    });
    voiceProcessing_ = context_.voiceProcessing();
    restoreOpenSectionState();
    // The panel's colours are worked out from the palette: a switch of the desktop's theme draws them anew.
    followPalette(*this, [this] {
        restyle();
        refresh();
    });
}

RecordingFloatingView::~RecordingFloatingView() {
    stateObservation_.reset();
    settingsObservation_.reset();
}

AccordionSection* RecordingFloatingView::section(std::string_view id) const {
    for (AccordionSection* section : sections_) {
        if (section->id() == id) {
            return section;
        }
    }
    return nullptr;
}

void RecordingFloatingView::restoreOpenSectionState() {
    const std::optional<std::string> raw = context_.settings->string(kOpenSectionsKey);
    openSectionIds_ = recording_view::parseOpenSections(raw.value_or(std::string(recording_view::kVolume)));
}

void RecordingFloatingView::toggleSection(const std::string& id) {
    if (!openSectionIds_.erase(id)) {
        openSectionIds_.insert(id);
    }
    context_.settings->set(kOpenSectionsKey, recording_view::joinOpenSections(openSectionIds_));
    syncSectionActivity();
    refresh();
}

void RecordingFloatingView::syncSectionActivity() {
    AppState& state = *context_.state;
    const auto flags = recording_view::sectionActivity(
        state.recordingState(), context_.compact() ? PanelLayout::compact : PanelLayout::regular,
        openSectionIds_);
    state.setAudioMeterEnabled(flags.meter);
    state.setActivitySectionVisible(flags.activity);
    state.setTranscriptSectionVisible(flags.transcript);
    state.setSummarySectionVisible(flags.summary);
}

void RecordingFloatingView::refreshSoon() {
    if (!std::exchange(refreshQueued_, true)) {
        QTimer::singleShot(0, this, [this] {
            if (refreshQueued_) {
                refresh();
            }
        });
    }
}

void RecordingFloatingView::restyle() {
    const QPalette& palette = windowPalette(*this);
    setStyleSheetIfChanged(*actionArea_,
                           QStringLiteral("background-color: %1; border-top: 0.5px solid %2;")
                               .arg(AppTheme::hudCardBackground().resolve(palette).name(QColor::HexArgb),
                                    AppTheme::separator().resolve(palette).name(QColor::HexArgb)));
    for (AccordionSection* section : sections_) {
        section->restyle();
    }
    transcript_->restyle();
    summary_->restyle();
    latestLine_->restyle();
    recolourTexts(*this);
}

void RecordingFloatingView::refresh() {
    refreshQueued_ = false;
    const AppState& state = *context_.state;
    const bool panelVisible = state.isRecordingFloatingWindowVisible();
    const bool compact = context_.compact();
    header_->refresh();
    sectionScroll_->setVisible(!compact);
    compactArea_->setVisible(compact);
    for (AccordionSection* section : sections_) {
        section->setOpen(openSectionIds_.contains(section->id()), panelVisible);
    }
    // What is not on screen is not redrawn.
    if (!compact && panelVisible) {
        if (audio_->isVisibleTo(this)) {
            audio_->refresh();
        }
        if (activity_->isVisibleTo(this)) {
            activity_->refresh();
        }
        if (transcript_->isVisibleTo(this)) {
            transcript_->refresh();
        }
        if (summary_->isVisibleTo(this)) {
            summary_->refresh();
        }
    }
    const bool compactItems = compact && context_.recording() && panelVisible;
    waveform_->setVisible(compactItems);
    const std::string line = context_.latestSourceLine();
    latestLine_->setVisible(compactItems && !line.empty());
    if (compactItems) {
        waveform_->setLevels(state.micInputLevel(), state.sysInputLevel());
        latestLine_->setLine(line);
    }
    actionRow_->refresh();
}

// The levels move many times a second while somebody speaks: only the meters follow them, so the
// live transcript, thousands of lines after hours, is not read again at each move.
void RecordingFloatingView::refreshLevels() {
    if (audio_->isVisibleTo(this)) {
        audio_->refreshLevels();
    }
    if (waveform_->isVisibleTo(this)) {
        waveform_->setLevels(context_.state->micInputLevel(), context_.state->sysInputLevel());
    }
}

QSize RecordingFloatingView::unscrolledMinimumSize() const {
    QSize size = minimumSizeHint();
    if (sectionScroll_->isVisibleTo(this)) {
        size.rheight() += std::max(0, sectionArea_->minimumSizeHint().height() -
                                          sectionScroll_->minimumSizeHint().height());
    }
    return size;
}

void RecordingFloatingView::settingChanged(const std::string& key) {
    if (key == kCompactKey) {
        layoutChanged();
    } else if (key == kDisplayTranslationKey) {
        syncSectionActivity();
        translation_->setDisplayInOutputLanguage(context_.displayInOutputLanguage());
    } else if (key == kOpenSectionsKey) {
        return; // written by this view; read back at the next appearance
    } else if (RecordingWindowFrames::isFrameKey(key)) {
        return; // written at each move of the panel, and shown nowhere in it
    } else if (key == kMicDeviceKey) {
        // Chosen here or in Preferences: the running recording records from it at once.
        if (context_.recording()) {
            auto chosen = context_.settings->string(kMicDeviceKey);
            context_.actions.changeMicrophone(chosen && !chosen->empty() ? chosen : std::nullopt);
        }
    } else if (key == kVoiceProcessingKey) {
        // A changed filter takes effect only in a new microphone capture, whoever changed it;
        // showing the panel or writing the same value restarts nothing.
        if (const bool on = context_.voiceProcessing(); on != voiceProcessing_) {
            voiceProcessing_ = on;
            context_.actions.restartMicCapture();
        }
        askVoiceProcessingAvailable();
    }
    refresh();
}

// The switch shows what the microphone capture gets: without the server's filter it records
// unfiltered whatever the setting says. Asked only while the panel is on screen, never at launch.
void RecordingFloatingView::askVoiceProcessingAvailable() {
    if (isVisible()) {
        context_.voiceProcessingAvailable = voiceProcessingAvailable_();
    }
}

void RecordingFloatingView::layoutChanged() {
    if (context_.compact()) {
        requestResize(recording_view::compactMeasuredContentSize(compactHeaderHeight_, compactActionHeight_,
                                                                 PanelLayout::compact, context_.recording(),
                                                                 context_.latestSourceLine()));
    } else {
        requestResize(regularContentSize_.isZero() ? std::nullopt : std::optional(regularContentSize_));
    }
    syncSectionActivity();
}

void RecordingFloatingView::requestResize(std::optional<PanelSize> size) {
    if (onResizeRequested) {
        onResizeRequested(size);
    }
}

void RecordingFloatingView::measuredHeightChanged(double& stored, double height, double other) {
    const double old = stored;
    stored = height;
    // One request when both heights first become known in the compact layout.
    if (context_.compact() && old == 0 && height > 0 && other > 0) {
        requestResize(PanelSize{260, height + other + 22});
    }
}

bool RecordingFloatingView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == header_) {
            measuredHeightChanged(compactHeaderHeight_, header_->height(), compactActionHeight_);
        } else if (watched == actionArea_) {
            measuredHeightChanged(compactActionHeight_, actionArea_->height(), compactHeaderHeight_);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RecordingFloatingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!context_.compact()) {
        regularContentSize_ = PanelSize{static_cast<double>(width()), static_cast<double>(height())};
    }
}

void RecordingFloatingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    askVoiceProcessingAvailable();
    restoreOpenSectionState();
    syncSectionActivity();
    QTimer::singleShot(0, this, [this] { syncSectionActivity(); });
    if (context_.displayInOutputLanguage()) {
        translation_->setDisplayInOutputLanguage(true);
    }
    refresh();
}

void RecordingFloatingView::hideEvent(QHideEvent* event) {
    translation_->viewDisappeared();
    AppState& state = *context_.state;
    state.setAudioMeterEnabled(false);
    state.setActivitySectionVisible(false);
    state.setTranscriptSectionVisible(false);
    state.setSummarySectionVisible(false);
    QWidget::hideEvent(event);
}

} // namespace velnote
