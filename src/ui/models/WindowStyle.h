#pragma once

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QString>

class QWidget;

// The text styles and symbol drawings the auxiliary windows share, drawn in code so that they
// show without an icon theme.
namespace velnote::WindowStyle {

// Text sizes relative to the widget's own font: headline (bold), caption (smaller), caption2
// (smaller still), subheadline (a little smaller).
void headline(QWidget& widget);
void caption(QWidget& widget);
void caption2(QWidget& widget);
void subheadline(QWidget& widget);
// Secondary foreground, now and after each palette change; warnings use orange instead.
void secondary(QWidget& widget);
// The secondary text colour of `widget`'s window. The window's: the widget's own palette keeps the
// colour `secondary` set through a switch.
QColor secondaryColor(const QWidget& widget);

// A symbol by name: "info.circle", "doc.text.fill", "waveform.circle.fill",
// "exclamationmark.circle.fill", "folder.badge.questionmark", "tag", "doc.fill", "calendar",
// "plus", "minus.circle.fill", "arrow.right". An unknown name draws an empty square. `tint` is
// the ink; an invalid colour takes the palette's text colour of `widget`.
QIcon symbol(const QString& name, const QColor& tint);
// A label showing the symbol `size` pixels large; its property "symbol" holds the name.
QLabel* symbolLabel(const QString& name, const QColor& tint, int size, QWidget* parent = nullptr);
// Shows the symbol on `label`, `size` pixels large, in the secondary colour, now and after each
// palette change.
void secondarySymbol(QLabel& label, const QString& name, int size);
// A symbolLabel in the secondary colour that follows palette changes.
QLabel* secondarySymbolLabel(const QString& name, int size, QWidget* parent = nullptr);

// A thin horizontal line between sections.
QWidget* divider(QWidget* parent = nullptr);

} // namespace velnote::WindowStyle
