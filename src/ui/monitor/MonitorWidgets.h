#pragma once

// Small pieces the monitor's widgets share: localized texts as QString, the status colours, and
// the capsule and mini-button looks.

#include "ui/monitor/core/SessionRowFormatting.h"

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <initializer_list>
#include <string>
#include <vector>

class QPushButton;
class QWidget;

namespace velnote {

QString l10n(const char* key, const char* english);
QString qs(const std::string& text);

// The colour of a tone in `widget`'s palette: system-like hues made to read on its window's colour,
// and the palette's secondary text colour (faint: at 40 %).
QColor toneColor(StatusTone tone, const QWidget& widget);
// The same from one palette: the hues made to read on its window colour.
QColor toneColor(StatusTone tone, const QPalette& palette);
// "rgba(r, g, b, a)" for style sheets.
QString cssColor(const QColor& color);

// A text on a tinted capsule (status badge, tags).
void styleCapsule(QLabel& label, const QColor& text, const QColor& background, int pointSize, int weight);
// A small bordered button in the palette's text colour.
QPushButton* miniButton(const QString& text, QWidget* parent);
// Its text in `color` when valid, else in the palette's again.
void tintMiniButton(QPushButton& button, const QColor& color);

// A one-line plain-text label that never asks for more width than the layout grants: when its
// text does not fit, the part `mode` names gives way to an ellipsis. text() stays whole.
class ElidedLabel final : public QLabel {
  public:
    ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);
    // What is drawn at the current width: line breaks as blanks, elided.
    QString shownText() const;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Qt::TextElideMode mode_;
};

// A check box whose text wraps to the width it is given instead of widening its window; a press
// anywhere on it toggles it. text() is empty: the words are in its label.
class WrappingCheckBox final : public QCheckBox {
  public:
    WrappingCheckBox(const QString& text, QWidget* parent = nullptr);
    QLabel* label() const { return label_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }
    void resizeEvent(QResizeEvent* event) override;

  private:
    int indent() const;
    QLabel* label_;
};

} // namespace velnote
