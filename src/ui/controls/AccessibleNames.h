#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace velnote {

// Whether assistive tools would read `widget` by its value ("All", the text typed) for want of a
// name: a box, a field, a slider, a spin box or a text editor.
bool isNamedByValue(const QWidget& widget);

// Gives `control`, and each control inside it read by its value, `name` for assistive tools,
// unless it has one already, and makes `label` (when given) the label of the first of them: on
// Linux a box is read by its value, with its name from the label it is "labelled by".
void nameForAssistiveTools(QWidget& control, const QString& name, QLabel* label = nullptr);

} // namespace velnote
