#include "ui/controls/AccessibleNames.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace velnote {

bool isNamedByValue(const QWidget& widget) {
    return qobject_cast<const QComboBox*>(&widget) != nullptr ||
           qobject_cast<const QLineEdit*>(&widget) != nullptr ||
           qobject_cast<const QAbstractSlider*>(&widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(&widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(&widget) != nullptr ||
           qobject_cast<const QTextEdit*>(&widget) != nullptr;
}

void nameForAssistiveTools(QWidget& control, const QString& name, QLabel* label) {
    QWidget* first = isNamedByValue(control) ? &control : nullptr;
    if (control.accessibleName().isEmpty())
        control.setAccessibleName(name);
    for (QWidget* inner : control.findChildren<QWidget*>()) {
        // The editor inside a box or a spin box is the box's own business.
        if (!isNamedByValue(*inner) || isNamedByValue(*inner->parentWidget()))
            continue;
        if (inner->accessibleName().isEmpty())
            inner->setAccessibleName(name);
        if (first == nullptr)
            first = inner;
    }
    if (label != nullptr && first != nullptr && label->buddy() == nullptr)
        label->setBuddy(first);
}

} // namespace velnote
