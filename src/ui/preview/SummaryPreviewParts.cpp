#include "ui/preview/SummaryPreviewParts.h"

#include "platform/json/RawValue.h"
#include "platform/text/Characters.h"
#include "session/config/SummaryProvider.h"
#include "session/l10n/L10n.h"
#include "ui/controls/LineLimitedLabel.h"
#include "ui/controls/PaletteFollow.h"
#include "ui/controls/PlainText.h"
#include "ui/preview/core/SummaryPreviewTexts.h"
#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

namespace velnote {
namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QString cssColor(const QColor& color) {
    return color.name(QColor::HexArgb);
}

// Texts read from the session's files are shown as typed (see plainToolTip).
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

QLabel* makeChip(const QString& text, QWidget* parent) {
    auto* chip = plainLabel(text, parent);
    chip->setObjectName(QStringLiteral("chip"));
    followStyleSheet(*chip, [](const QPalette& palette) {
        return QStringLiteral("QLabel#chip { font-size: 10px; padding: 2px 6px; border-radius: 8px;"
                              " background: rgba(128, 128, 128, 26); color: %1; }")
            .arg(cssColor(AppTheme::secondaryText(palette)));
    });
    return chip;
}

QFrame* makeDivider(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    followStyleSheet(*line, [](const QPalette& palette) {
        return QStringLiteral("color: %1;").arg(cssColor(AppTheme::separator().resolve(palette)));
    });
    return line;
}

RunConfigBar::RunConfigBar(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 5, 14, 5);
    row->setSpacing(12);
    // Set again on a palette change: only then do the labels under the sheet take the new palette.
    followStyleSheet(*this, [](const QPalette&) {
        return QStringLiteral("RunConfigBar { background: rgba(128, 128, 128, 15); }");
    });
}

void RunConfigBar::clear() {
    QLayoutItem* item = nullptr;
    while ((item = layout()->takeAt(0)) != nullptr) {
        delete item->widget();
        delete item;
    }
}

void RunConfigBar::show(const SummaryRunConfig& config) {
    clear();
    auto* row = static_cast<QHBoxLayout*>(layout());
    const SummaryPreviewTexts::RunConfigBar bar = SummaryPreviewTexts::runConfigBar(config);
    auto* icon = new QLabel(QStringLiteral("ⓘ"), this);
    icon->setObjectName(QStringLiteral("icon"));
    row->addWidget(icon);
    auto* provider = plainLabel(qs(bar.provider), this);
    provider->setObjectName(QStringLiteral("provider"));
    QFont font = provider->font();
    font.setPointSizeF(11 * 0.75);
    font.setWeight(QFont::Medium);
    provider->setFont(font);
    row->addWidget(provider);
    for (const std::string& chip : bar.chips)
        row->addWidget(makeChip(qs(chip), this));
    if (bar.noteTip) {
        auto* note = new QLabel(QStringLiteral("💬"), this);
        note->setObjectName(QStringLiteral("note"));
        note->setToolTip(plainToolTip(qs(*bar.noteTip)));
        row->addWidget(note);
    }
    row->addStretch(1);
}

QStringList RunConfigBar::texts() const {
    QStringList out;
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->objectName() == QLatin1String("provider") || label->objectName() == QLatin1String("chip"))
            out << label->text();
    }
    return out;
}

QString RunConfigBar::noteTip() const {
    for (QLabel* label : findChildren<QLabel*>())
        if (label->objectName() == QLatin1String("note"))
            return QTextDocumentFragment::fromHtml(label->toolTip()).toPlainText();
    return {};
}

namespace {

// The provider as the settings name it; an unknown stored value as it stands.
std::string providerName(const std::string& stored) {
    const auto provider = platform::fromRawValue<SummaryProvider>(stored);
    return provider ? label(*provider) : stored;
}

} // namespace

SummaryMetadataSidebar::SummaryMetadataSidebar(const SessionStatusSnapshot& snapshot, QWidget* parent)
    : QWidget(parent), snapshot_(snapshot) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(14);

    std::vector<std::pair<QString, QString>> session{
        {qs(L10n::localized("L10n.Summary.sessionSummaryHeading", "SESSION SUMMARY")),
         qs(platform::withVisibleControlsOnOneLine(snapshot.dirName))},
        {qs(L10n::localized("L10n.Summary.createdAt", "Created")),
         qs(SummaryPreviewTexts::formattedDate(snapshot.createdAt))}};
    if (snapshot.recordingDuration)
        session.emplace_back(qs(L10n::localized("L10n.Summary.recordingDuration", "Recording length")),
                             qs(SummaryPreviewTexts::durationText(*snapshot.recordingDuration)));
    column->addWidget(card({}, session, 1));
    sessionRows_ = rows_;
    showRun(std::nullopt);
    column->addStretch(1);
}

// The run that made the shown version when it was recorded, else the session's configuration.
void SummaryMetadataSidebar::showRun(const std::optional<SummaryRunConfig>& run) {
    if (pipeline_ != nullptr && run == shownRun_)
        return;
    shownRun_ = run;
    const SessionConfig& config = snapshot_.config;
    const std::string provider = run ? run->provider : config.summary.provider;
    const std::string model = run ? run->model : SummaryPreviewTexts::sidebarModel(config);
    const std::string language = run && !run->outputLanguage.empty()
                                     ? run->outputLanguage
                                     : SummaryPreviewTexts::outputLanguage(config);
    std::vector<std::pair<QString, QString>> pipeline{
        {qs(L10n::localized("L10n.Summary.provider", "Provider")), qs(providerName(provider))}};
    if (!model.empty())
        pipeline.emplace_back(qs(L10n::localized("L10n.Summary.model", "Model")), qs(model));
    pipeline.emplace_back(qs(L10n::localized("L10n.Summary.outputLanguage", "Output language")),
                          qs(language));
    rows_ = sessionRows_;
    QWidget* replaced =
        card(qs(L10n::localized("L10n.Summary.aiPipelineHeading", "AI PIPELINE")), pipeline, 2);
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (pipeline_ != nullptr) {
        delete column->replaceWidget(pipeline_, replaced); // the old widget's layout item, ours to delete
        delete pipeline_;
    } else {
        column->addWidget(replaced);
    }
    pipeline_ = replaced;
}

QWidget* SummaryMetadataSidebar::card(const QString& heading,
                                      const std::vector<std::pair<QString, QString>>& rows, int maxLines) {
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("card"));
    followStyleSheet(*card, [](const QPalette& palette) {
        return QStringLiteral("QFrame#card { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(cssColor(AppTheme::cardBackground().resolve(palette)),
                 cssColor(AppTheme::cardBorder().resolve(palette)));
    });
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(10);
    if (!heading.isEmpty()) {
        auto* title = new QLabel(heading, card);
        followStyleSheet(*title, [](const QPalette& palette) {
            return QStringLiteral("font-size: 9px; font-weight: bold; color: %1;")
                .arg(cssColor(AppTheme::secondaryText(palette)));
        });
        column->addWidget(title);
        rows_ << heading;
    }
    for (const auto& [first, second] : rows) {
        auto* label = new QLabel(first, card);
        followStyleSheet(*label, [](const QPalette& palette) {
            return QStringLiteral("font-size: 10px; color: %1;")
                .arg(cssColor(AppTheme::secondaryText(palette)));
        });
        QLabel* value = nullptr;
        if (maxLines > 1) {
            auto* limited = new LineLimitedLabel(maxLines, card);
            limited->setFullText(second);
            value = limited;
        } else {
            value = plainLabel(second, card);
        }
        // A long folder or model name is cut at the column's edge (the tooltip holds it whole)
        // instead of widening the 230-point column into a sideways scroll.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setToolTip(plainToolTip(second));
        column->addWidget(label);
        column->addWidget(value);
        rows_ << first + QStringLiteral(": ") + second;
    }
    return card;
}

} // namespace velnote
