#pragma once

#include "context/screen/OwnWindows.h"

class QApplication;

namespace velnote {

// Keeps `windows` up to date from the application's top-level windows as they show, hide, move
// and take or lose the focus: their frames where the desktop tells windows where they are (X11),
// and whether one of them is in front. Lasts as long as `application`. Main thread.
void trackOwnWindows(QApplication& application, OwnWindows& windows);

} // namespace velnote
