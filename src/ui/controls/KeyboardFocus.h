#pragma once

class QScrollArea;
class QWidget;

namespace velnote {

// A scroll area around a form takes no focus of its own: Tab goes from control to control inside
// it (the area follows the focused one), never to the frame, where the focus would not show.
void passFocusThrough(QScrollArea& area);

// Gives `window` a focused control when it has none: the first visible, enabled control the Tab
// key reaches, which assistive tools then announce and Return or Space act on.
void focusFirstControl(QWidget& window);

} // namespace velnote
