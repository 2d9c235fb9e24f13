#pragma once

#include "state/ScreenRect.h"

#include <QRectF>

class QScreen;

namespace velnote {

// The X desktop counts device pixels. Qt scaled by a device pixel ratio (QT_SCALE_FACTOR, a high
// Xft.dpi) keeps each screen's top-left corner where the desktop has it and divides only the
// distances from that corner: a window at (2000, 100) on a screen at (1920, 0) of ratio 2 sits at
// (2080, 200) on the desktop.

// `logical`, in Qt's coordinates on `screen`, in the desktop's pixels.
ScreenRect toDesktopPixels(const QRectF& logical, const QScreen& screen);

// The screen whose desktop pixels are `frame` (to the pixel Qt's rounding leaves); none when no
// screen has them.
QScreen* screenWithDesktopFrame(const ScreenRect& frame);

} // namespace velnote
