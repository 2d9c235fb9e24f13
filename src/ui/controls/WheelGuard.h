#pragma once

class QCoreApplication;

namespace velnote {

// Drop-downs, spin boxes and sliders take the mouse wheel only while they have the keyboard
// focus: a wheel turned over a closed one scrolls the window under it instead of changing a
// setting by accident, and the wheel never gives them the focus. Installed once on the
// application, it covers every window, also controls made later. Main thread.
void installWheelGuard(QCoreApplication& application);

} // namespace velnote
