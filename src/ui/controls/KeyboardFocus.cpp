#include "ui/controls/KeyboardFocus.h"

#include <QScrollArea>
#include <QWidget>

namespace velnote {

void passFocusThrough(QScrollArea& area) {
    area.setFocusPolicy(Qt::NoFocus);
}

void focusFirstControl(QWidget& window) {
    if (QWidget* focused = window.focusWidget(); focused != nullptr && focused->isVisibleTo(&window))
        return;
    for (QWidget* next = window.nextInFocusChain(); next != &window; next = next->nextInFocusChain()) {
        if ((next->focusPolicy() & Qt::TabFocus) != 0 && next->isEnabled() && next->isVisibleTo(&window) &&
            next->focusProxy() == nullptr) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

} // namespace velnote
