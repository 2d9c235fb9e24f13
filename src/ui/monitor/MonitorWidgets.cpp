#include "ui/monitor/MonitorWidgets.h"

#include "session/l10n/L10n.h"
#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QWidget>

namespace velnote {

QString l10n(const char* key, const char* english) {
    return QString::fromStdString(L10n::localized(key, english));
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QColor toneColor(StatusTone tone, const QWidget& widget) {
    // Rows and badges lie on translucent cards; the window's colour stands for what shows through.
    const bool hue = tone != StatusTone::secondary && tone != StatusTone::faint;
    return toneColor(tone, hue ? widget.window()->palette() : widget.palette());
}

QColor toneColor(StatusTone tone, const QPalette& palette) {
    switch (tone) {
    case StatusTone::blue:
        return AppTheme::statusText(AppTheme::systemBlue(), palette);
    case StatusTone::green:
        return AppTheme::statusText(AppTheme::doneGreen(), palette);
    case StatusTone::orange:
        return AppTheme::statusText(AppTheme::systemOrange(), palette);
    case StatusTone::red:
        return AppTheme::statusText(AppTheme::systemRed(), palette);
    case StatusTone::secondary:
    case StatusTone::faint: {
        QColor color = palette.color(QPalette::PlaceholderText);
        if (tone == StatusTone::faint)
            color.setAlphaF(0.4f);
        return color;
    }
    }
    return palette.color(QPalette::WindowText);
}

QString cssColor(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 2);
}

void styleCapsule(QLabel& label, const QColor& text, const QColor& background, int pointSize, int weight) {
    label.setAlignment(Qt::AlignCenter);
    label.setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 7px; padding: 2px 5px; "
                       "font-size: %3pt; font-weight: %4; }")
            .arg(cssColor(text), cssColor(background))
            .arg(pointSize)
            .arg(weight));
}

QPushButton* miniButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    button->setFont(font);
    tintMiniButton(*button, {});
    return button;
}

void tintMiniButton(QPushButton& button, const QColor& color) {
    if (color.isValid())
        button.setStyleSheet(
            QStringLiteral("QPushButton { color: %1; padding: 1px 8px; }").arg(cssColor(color)));
    else
        button.setStyleSheet(QStringLiteral("QPushButton { padding: 1px 8px; }"));
}

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : ElidedLabel({}, mode, parent) {}

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(text, parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
}

QString ElidedLabel::shownText() const {
    QString line = text();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(line, mode_, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                          shownText(), foregroundRole());
}

WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(parent), label_(new QLabel(text, this)) {
    label_->setWordWrap(true);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(indent(), 0, 0, 0);
    row->addWidget(label_);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingCheckBox::indent() const {
    return style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
           style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
}

// A width that seldom needs more than two lines, then the lines the words take.
QSize WrappingCheckBox::sizeHint() const {
    const int width = std::min(indent() + label_->sizeHint().width(), 420);
    return {width, heightForWidth(width)};
}

// The lines at the width it has (scroll areas and group boxes ask before they offer a width).
QSize WrappingCheckBox::minimumSizeHint() const {
    const int width = std::min(indent() + label_->minimumSizeHint().width(), 160);
    return {width, heightForWidth(this->width() > width ? this->width() : sizeHint().width())};
}

void WrappingCheckBox::resizeEvent(QResizeEvent* event) {
    QCheckBox::resizeEvent(event);
    if (heightForWidth(event->size().width()) != heightForWidth(event->oldSize().width()))
        updateGeometry();
}

int WrappingCheckBox::heightForWidth(int width) const {
    return std::max(label_->heightForWidth(std::max(1, width - indent())), QCheckBox::sizeHint().height());
}

} // namespace velnote
