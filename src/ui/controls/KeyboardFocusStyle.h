#pragma once

class QApplication;

namespace velnote {

// Shows the keyboard focus where the desktop's style leaves it out: a ring inside a push button
// reached from the keyboard (the default button's outline is the same focused or not), and the
// highlighted frame of a one-line field around a text editor with the focus. Installed once on
// the application over its style, it covers every window. Main thread.
void installKeyboardFocusStyle(QApplication& application);

} // namespace velnote
