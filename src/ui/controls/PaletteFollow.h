#pragma once

#include "ui/theme/AppTheme.h"

#include <QPalette>
#include <QString>
#include <QWidget>
#include <functional>

namespace velnote {

// Runs `apply` now and, on the event loop's next turn, again after `widget`'s palette changed (the
// desktop switched between light and dark, a palette set on the application), so colours worked
// out from the palette and set once, on a palette role or in a style sheet, follow it. A change
// `apply` makes itself does not run it again. A widget made before it is put in its window is
// followed there once shown. The watch ends with the widget.
void followPalette(QWidget& widget, std::function<void()> apply);

// Sets `widget`'s style sheet to what `sheet` makes of its window's palette, now and after each
// palette change. The window's, not the widget's: the colours a style sheet sets become the widget's
// own palette, and a parent's palette may still wait for its turn to follow.
void followStyleSheet(QWidget& widget, std::function<QString(const QPalette&)> sheet);

// Fills `widget`'s background with `colour` as its window's palette resolves it, now and after each
// palette change: the widget's own palette keeps the colour set here through a switch.
void followBackground(QWidget& widget, const AdaptiveColor& colour);

// Draws `widget`'s text (while enabled) in `hue` made to read on the widget's background, as
// AppTheme::statusText gives it, and keeps it so through palette changes.
void followStatusColour(QWidget& widget, const QColor& hue);

} // namespace velnote
