#include "ui/controls/KeyboardFocusStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextEdit>

namespace velnote {
namespace {

bool keyboardFocused(const QStyleOption& option) {
    return option.state.testFlag(QStyle::State_HasFocus) &&
           option.state.testFlag(QStyle::State_KeyboardFocusChange);
}

bool isTextEditor(const QWidget* widget) {
    return qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
           qobject_cast<const QTextEdit*>(widget) != nullptr;
}

class KeyboardFocusStyle final : public QProxyStyle {
  public:
    explicit KeyboardFocusStyle(QStyle* base) : QProxyStyle(base) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // A text editor is framed as a field, which shows the focus.
        if (element == PE_Frame && isTextEditor(widget) && option->state.testFlag(State_HasFocus)) {
            QProxyStyle::drawPrimitive(PE_FrameLineEdit, option, painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element != CE_PushButton || !keyboardFocused(*option))
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPen ring(option->palette.color(QPalette::Highlight));
        ring.setWidthF(1.5);
        painter->setPen(ring);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(3.5, 3.5, -3.5, -3.5), 2, 2);
        painter->restore();
    }
};

} // namespace

void installKeyboardFocusStyle(QApplication& application) {
    if (dynamic_cast<KeyboardFocusStyle*>(QApplication::style()) != nullptr)
        return;
    // A style of its own underneath: the application deletes the style it replaces.
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    application.setStyle(new KeyboardFocusStyle(base));
}

} // namespace velnote
