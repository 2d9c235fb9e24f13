#pragma once

class QApplication;

namespace velnote {

// Makes an open menu (the tray menu shown as the application's own pop-up, a context menu, a box's
// list) one of the application's windows for assistive tools, which otherwise walk only the
// windows that are not pop-ups and never reach the menu's items. Call once, with the application.
void exposeMenusToAssistiveTools(QApplication& application);

} // namespace velnote
