#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

namespace velnote {

// The title bar and borders the window manager puts around `window`: measured once it has been
// shown, else the last measured around any window, else room for a title bar.
QMargins windowDecoration(const QWidget& window);

// `frame` moved the least that puts it inside `area` (its top-left corner inside when it is larger).
QRect movedInside(QRect frame, const QRect& area);

// Makes `window` fit the available area of its screen (the primary screen before it was ever
// shown) with its decoration: smaller when it is larger (never below its own minimum size), then
// moved inside. A 1024x600 screen or a scale of 2 leaves less room than a window's usual size.
void fitOnScreen(QWidget& window);

// Centres `window`, with its decoration, on the available area of its screen.
void centreOnScreen(QWidget& window);

// What a window does before it is shown while hidden: fit, then centre; once the window manager
// has framed the shown window, it is fitted again if its frame leaves the screen.
void placeOnScreen(QWidget& window);

} // namespace velnote
