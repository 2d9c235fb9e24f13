#include "ui/monitor/SessionRowDelegate.h"

#include "processing/sessions/SessionOverallStatus.h"
#include "session/l10n/L10n.h"
#include "ui/controls/PlainText.h"
#include "ui/monitor/MonitorWidgets.h"
#include "ui/monitor/SessionRowWidget.h"
#include "ui/theme/AppTheme.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>

namespace velnote {

namespace {

using Formatting = SessionRowFormatting;

constexpr int kMarginX = 10;
constexpr int kMarginY = 6;
constexpr int kSpacing = 8;

QFont scaled(const QFont& base, double scale, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * scale);
    font.setWeight(weight);
    return font;
}

struct StepLabel {
    const char* key;
    const char* english;
    StepStatus status;
};

std::vector<StepLabel> shownSteps(const SessionStatusSnapshot& s) {
    std::vector<StepLabel> steps;
    const StepLabel all[] = {{"L10n.Common.transcription", "Transcription", s.transcription.status},
                             {"L10n.Common.diarization", "Diarization", s.diarization.status},
                             {"L10n.Common.summary", "Summary", s.summary.status}};
    for (const StepLabel& step : all)
        if (step.status != StepStatus::skipped)
            steps.push_back(step);
    return steps;
}

QString stepGlyph(StepStatus status) {
    return status == StepStatus::running ? QStringLiteral("◐") : QStringLiteral("●");
}

int stepsWidth(const SessionStatusSnapshot& s, const QFont& font) {
    const QFontMetrics dot(scaled(font, 0.7));
    const QFontMetrics label(scaled(font, 0.75));
    int width = 0;
    for (const StepLabel& step : shownSteps(s))
        width += (width > 0 ? 6 : 0) + dot.horizontalAdvance(stepGlyph(step.status)) + 2 +
                 label.horizontalAdvance(l10n(step.key, step.english));
    return width;
}

void paintCapsule(QPainter& painter, const QRect& rect, const QString& text, const QColor& color,
                  const QFont& font) {
    QColor back = color;
    back.setAlphaF(0.15f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(back);
    painter.drawRoundedRect(rect, 7, 7);
    painter.setPen(color);
    painter.setFont(font);
    painter.drawText(rect, Qt::AlignCenter, text);
}

QFont badgeFont(const QFont& base) {
    return scaled(base, 0.75, QFont::DemiBold);
}

// Wide enough for the longest status word of the interface language, so every row's name starts
// at the same place.
int badgeWidth(const QFont& font) {
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const auto status : SessionStatusSnapshot::kAllOverallStatuses)
        widest = std::max(widest, metrics.horizontalAdvance(qs(SessionOverallStatus::label(status))));
    return widest + 12;
}

QFont tagFont(const QFont& base) {
    return scaled(base, 0.8, QFont::Medium);
}

// The height of one line of `font` as drawn. A line whose characters fall back to another font (the
// subtitle's "・", Japanese) is taller than the font's own height, and a line given only that
// height was clipped at its descenders.
int lineHeight(const QFont& font) {
    const QFontMetrics metrics(font);
    const QRect room(0, 0, 1 << 16, 1 << 12);
    return std::max(metrics.height(),
                    metrics.boundingRect(room, Qt::AlignLeft, QStringLiteral("Agjpqy・録音時間")).height());
}

QSize capsuleSize(const QString& text, const QFont& font) {
    const QFontMetrics metrics(font);
    return {metrics.horizontalAdvance(text) + 10, metrics.height() + 4};
}

} // namespace

SessionRowDelegate::SessionRowDelegate(SessionListModel& model, QAbstractItemView& view, Press press,
                                       MakeEditor makeEditor)
    : QStyledItemDelegate(&view), model_(model), view_(view), press_(std::move(press)),
      makeEditor_(std::move(makeEditor)) {}

SessionRowDelegate::Geometry SessionRowDelegate::geometry(const QRect& rect, const QFont& font,
                                                          const SessionRowModel& row) const {
    const SessionStatusSnapshot& s = row.snapshot();
    const QFont small = scaled(font, 0.85);
    const QFontMetrics smallMetrics(small);
    const QRect inner = rect.adjusted(kMarginX, kMarginY, -kMarginX, -kMarginY);
    const int centre = inner.center().y();
    Geometry g;
    int right = inner.right() + 1;
    const auto place = [&](int width, int height) {
        const QRect placed(right - width, centre - height / 2, width, height);
        right -= width + kSpacing;
        return placed;
    };
    std::vector<Control> controls;
    controls.push_back({RowPart::expand, place(20, 20), {}, {}, true});
    controls.push_back({RowPart::reveal, place(22, 22), {}, {}, true});
    const SessionRowModel::Buttons buttons = row.buttons();
    struct Action {
        RowPart part;
        SessionRowModel::Button state;
        QString text;
        QColor color;
    };
    const Action actions[] = {
        {RowPart::del, buttons.del, l10n("L10n.Common.delete", "Delete"), toneColor(StatusTone::red, view_)},
        {RowPart::open, buttons.open, l10n("L10n.SessionMonitor.open", "Open"), {}},
        {RowPart::close, buttons.close, l10n("L10n.Common.close", "Close"),
         toneColor(StatusTone::green, view_)},
        {RowPart::remove, buttons.remove, l10n("L10n.SessionMonitor.remove", "Remove"),
         toneColor(StatusTone::orange, view_)},
        {RowPart::stop, buttons.stop, l10n("L10n.SessionMonitor.stop", "Stop"),
         toneColor(StatusTone::orange, view_)},
        {RowPart::retry, buttons.retry, l10n("L10n.SessionMonitor.retry", "Retry"), {}},
    };
    const int buttonHeight = smallMetrics.height() + 6;
    const auto buttonWidth = [&](const QString& text) { return smallMetrics.horizontalAdvance(text) + 18; };
    for (const Action& action : actions)
        if (action.state.shown)
            controls.push_back({action.part, place(buttonWidth(action.text), buttonHeight), action.text,
                                action.color, action.state.enabled});
    const auto view = row.viewControl();
    if (view != SessionRowModel::ViewControl::none) {
        const QString text = l10n("L10n.SessionMonitor.view", "View");
        const bool menu = view == SessionRowModel::ViewControl::menu;
        controls.push_back({menu ? RowPart::viewMenu : RowPart::view,
                            place(buttonWidth(text) + (menu ? 14 : 0), buttonHeight),
                            text,
                            {},
                            true});
    }
    g.controls.assign(controls.rbegin(), controls.rend());
    const int steps = stepsWidth(s, font);
    g.steps = place(steps, smallMetrics.height());

    const QFont badge = badgeFont(font);
    g.badge = QRect(inner.left(), centre - (QFontMetrics(badge).height() + 4) / 2, badgeWidth(badge),
                    QFontMetrics(badge).height() + 4);
    const int left = g.badge.right() + 1 + kSpacing;
    const int width = std::max(0, right - left);
    const Heights& heights = heightsFor(font);
    const bool hasSubtitle = Formatting::subtitleText(s).has_value();
    const int block = heights.name + (hasSubtitle ? 2 + heights.subtitle : 0);
    const int top = centre - block / 2;
    g.name = QRect(left, top, width, heights.name);
    if (hasSubtitle)
        g.subtitle = QRect(left, top + heights.name + 2, width, heights.subtitle);
    return g;
}

QString SessionRowDelegate::shownSubtitle(const QRect& rect, const QFont& font,
                                          const SessionRowModel& row) const {
    const auto text = Formatting::subtitleText(row.snapshot());
    if (!text)
        return {};
    QString line = qs(*text);
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Too long for the row: the end gives way, so the duration and the headline's start stay.
    return QFontMetrics(scaled(font, 0.85))
        .elidedText(line, Qt::ElideLeft, geometry(rect, font, row).subtitle.width());
}

void SessionRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= model_.rowCount())
        return;
    const SessionListModel::Entry& e = model_.entry(index.row());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (e.kind == SessionListModel::Kind::session) {
        painter->fillRect(option.rect, AppTheme::cardBackground().resolve(option.palette));
        QPen line(AppTheme::separator().resolve(option.palette));
        line.setWidthF(0.5);
        painter->setPen(line);
        painter->drawLine(QPointF(option.rect.left(), option.rect.bottom() + 0.75),
                          QPointF(option.rect.right() + 1, option.rect.bottom() + 0.75));
        model_.loadVersionsIfWanted(index.row());
        if (!e.row->expanded()) // an expanded row is drawn by its editor
            paintSession(*painter, option, *e.row);
    } else {
        paintHeader(*painter, option, index);
    }
    if (option.state & QStyle::State_HasFocus)
        paintFocus(*painter, option);
    painter->restore();
}

// The row Return, Delete and the menu key act on: a ring in the highlight colour inside its edges.
void SessionRowDelegate::paintFocus(QPainter& painter, const QStyleOptionViewItem& option) const {
    QPen ring(option.palette.color(QPalette::Highlight));
    ring.setWidthF(2);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(option.rect).adjusted(2, 2, -2, -2), 4, 4);
}

void SessionRowDelegate::paintHeader(QPainter& painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const QRect inner = option.rect.adjusted(kMarginX, 4, -kMarginX, -4);
    painter.setFont(scaled(option.font, 1.0, QFont::DemiBold));
    painter.setPen(option.palette.color(QPalette::WindowText));
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
    painter.setFont(scaled(option.font, 0.9));
    painter.setPen(toneColor(StatusTone::secondary, view_));
    painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter,
                     index.data(SessionListModel::countTextRole).toString());
}

void SessionRowDelegate::paintSession(QPainter& painter, const QStyleOptionViewItem& option,
                                      const SessionRowModel& row) const {
    const SessionStatusSnapshot& s = row.snapshot();
    const Geometry g = geometry(option.rect, option.font, row);
    const auto status = SessionOverallStatus::of(s);
    paintCapsule(painter, g.badge, qs(SessionOverallStatus::label(status)),
                 toneColor(Formatting::tone(status), view_), badgeFont(option.font));

    const QFont nameFont = scaled(option.font, 1.0, QFont::Medium);
    const QFontMetrics nameMetrics(nameFont);
    struct Tag {
        bool shown;
        QString text;
        QColor color;
    };
    const Tag tags[] = {
        {model_.screenTextOff(s).has_value(), l10n("L10n.SessionMonitor.screenTextOff", "No screen text"),
         toneColor(StatusTone::orange, view_)},
        {s.config.system.nightlyBatch, l10n("L10n.Common.system.nightlyBatch", "Nightly Batch"),
         toneColor(StatusTone::orange, view_)},
        {s.isClosed, l10n("L10n.SessionMonitor.saved", "Saved"), toneColor(StatusTone::secondary, view_)},
    };
    int tagsWidth = 0;
    for (const Tag& tag : tags)
        if (tag.shown)
            tagsWidth += 6 + capsuleSize(tag.text, tagFont(option.font)).width();
    const QString name = nameMetrics.elidedText(qs(Formatting::formattedName(s.dirName)), Qt::ElideRight,
                                                std::max(0, g.name.width() - tagsWidth));
    painter.setFont(nameFont);
    painter.setPen(option.palette.color(QPalette::WindowText));
    painter.drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter, name);
    int x = g.name.left() + nameMetrics.horizontalAdvance(name);
    for (const Tag& tag : tags) {
        if (!tag.shown)
            continue;
        const QSize size = capsuleSize(tag.text, tagFont(option.font));
        x += 6;
        paintCapsule(painter, QRect(QPoint(x, g.name.center().y() - size.height() / 2), size), tag.text,
                     tag.color, tagFont(option.font));
        x += size.width();
    }
    if (g.subtitle.isValid()) {
        painter.setFont(scaled(option.font, 0.85));
        painter.setPen(toneColor(StatusTone::secondary, view_));
        painter.drawText(g.subtitle, Qt::AlignLeft | Qt::AlignVCenter,
                         shownSubtitle(option.rect, option.font, row));
    }

    const QFont dotFont = scaled(option.font, 0.7);
    const QFont labelFont = scaled(option.font, 0.75);
    x = g.steps.left();
    for (const StepLabel& step : shownSteps(s)) {
        const QString glyph = stepGlyph(step.status);
        const QString label = l10n(step.key, step.english);
        painter.setFont(dotFont);
        painter.setPen(toneColor(Formatting::tone(step.status), view_));
        const int dot = QFontMetrics(dotFont).horizontalAdvance(glyph);
        painter.drawText(QRect(x, g.steps.top(), dot, g.steps.height()), Qt::AlignVCenter, glyph);
        x += dot + 2;
        painter.setFont(labelFont);
        painter.setPen(
            toneColor(step.status == StepStatus::running ? StatusTone::blue : StatusTone::secondary, view_));
        const int width = QFontMetrics(labelFont).horizontalAdvance(label);
        painter.drawText(QRect(x, g.steps.top(), width, g.steps.height()), Qt::AlignVCenter, label);
        x += width + 6;
    }

    QStyle* style = view_.style();
    for (const Control& control : g.controls) {
        if (control.part == RowPart::reveal) {
            // Made once per style: making it reads and decodes its images, for every row drawn.
            if (folderIconStyle_ != style) {
                folderIcon_ = style->standardIcon(QStyle::SP_DirIcon);
                folderIconStyle_ = style;
            }
            folderIcon_.paint(&painter, control.rect.adjusted(3, 3, -3, -3));
            continue;
        }
        if (control.part == RowPart::expand) {
            QStyleOption arrow;
            arrow.initFrom(&view_);
            arrow.rect = control.rect.adjusted(5, 5, -5, -5);
            style->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &painter, &view_);
            continue;
        }
        QStyleOptionButton button;
        button.initFrom(&view_);
        button.rect = control.rect;
        button.text = control.text;
        button.state = QStyle::State_Raised | (control.enabled ? QStyle::State_Enabled : QStyle::State_None);
        if (control.part == RowPart::viewMenu)
            button.features |= QStyleOptionButton::HasMenu;
        if (control.color.isValid())
            button.palette.setColor(QPalette::ButtonText, control.color);
        const QFont small = scaled(option.font, 0.85);
        button.fontMetrics = QFontMetrics(small);
        painter.setFont(small);
        style->drawControl(QStyle::CE_PushButton, &button, &painter, &view_);
    }
}

QSize SessionRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= model_.rowCount())
        return {};
    const SessionListModel::Entry& e = model_.entry(index.row());
    if (e.kind != SessionListModel::Kind::session)
        return {0, heightsFor(option.font).header};
    if (e.row->expanded()) {
        if (QWidget* editor = view_.indexWidget(index)) {
            // Wrapped texts (a failure's whole error) take the lines the row's width needs.
            const int width = view_.viewport()->width();
            if (editor->hasHeightForWidth() && width > 0)
                return {0, std::max(editor->heightForWidth(width), editor->minimumSizeHint().height())};
            return {0, editor->sizeHint().height()};
        }
    }
    return {0, heightsFor(option.font).collapsed};
}

const SessionRowDelegate::Heights& SessionRowDelegate::heightsFor(const QFont& font) const {
    if (heights_ && heights_->font == font)
        return *heights_;
    const int name = lineHeight(scaled(font, 1.0, QFont::Medium));
    const int subtitle = lineHeight(scaled(font, 0.85));
    heights_ = Heights{.font = font,
                       .header = lineHeight(scaled(font, 1.0, QFont::DemiBold)) + 8,
                       .collapsed = std::max(name + subtitle + 2, 28) + 2 * kMarginY + 4,
                       .name = name,
                       .subtitle = subtitle};
    return *heights_;
}

RowPart SessionRowDelegate::partAt(const QStyleOptionViewItem& option, const QModelIndex& index,
                                   QPoint position) const {
    const SessionListModel::Entry& e = model_.entry(index.row());
    if (e.kind != SessionListModel::Kind::session || e.row->expanded())
        return RowPart::none;
    for (const Control& control : geometry(option.rect, option.font, *e.row).controls)
        if (control.rect.contains(position))
            return control.enabled ? control.part : RowPart::none;
    return RowPart::none;
}

bool SessionRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    if (!index.isValid() || index.row() >= model_.rowCount())
        return false;
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonPress &&
        event->type() != QEvent::MouseButtonDblClick)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const RowPart part = partAt(option, index, mouse->position().toPoint());
    if (part == RowPart::none || mouse->button() != Qt::LeftButton)
        return false;
    if (event->type() == QEvent::MouseButtonRelease && press_)
        press_(index.row(), part, mouse->globalPosition().toPoint());
    return true;
}

bool SessionRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (!index.isValid() || index.row() >= model_.rowCount() || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const SessionListModel::Entry& e = model_.entry(index.row());
    if (e.kind != SessionListModel::Kind::session || e.row->expanded())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const Geometry g = geometry(option.rect, option.font, *e.row);
    QString tip;
    if (partAt(option, index, event->pos()) == RowPart::reveal)
        tip = l10n("L10n.Common.openInFinder", "Open in File Manager");
    else if (g.subtitle.contains(event->pos()))
        tip = qs(Formatting::subtitleText(e.row->snapshot()).value_or(std::string()));
    else if (g.name.contains(event->pos()))
        tip = qs(model_.screenTextOff(e.row->snapshot()).value_or(std::string()));
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), plainToolTip(tip), view);
    return true;
}

QWidget* SessionRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex& index) const {
    return makeEditor_ ? makeEditor_(parent, index.row()) : nullptr;
}

void SessionRowDelegate::setEditorData(QWidget* editor, const QModelIndex&) const {
    if (auto* row = dynamic_cast<SessionRowWidget*>(editor))
        row->render();
}

void SessionRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

} // namespace velnote
