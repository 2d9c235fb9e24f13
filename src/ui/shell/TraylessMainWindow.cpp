#include "ui/shell/TraylessMainWindow.h"

#include "ui/shell/AuxiliaryWindow.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velnote {
namespace {

// The record toggle is disabled while a recording starts or stops, and the toolkit then hands the
// keyboard focus to the next button: a second Space would open Preferences instead of stopping.
// The button takes the focus back when it is enabled again, unless it has moved on meanwhile.
class RecordToggleButton final : public QToolButton {
  public:
    using QToolButton::QToolButton;

  protected:
    bool focusNextPrevChild(bool next) override {
        const bool moved = QToolButton::focusNextPrevChild(next);
        if (!isEnabled())
            focusTakenBy_ = window()->focusWidget();
        return moved;
    }

    void changeEvent(QEvent* event) override {
        QToolButton::changeEvent(event);
        if (event->type() != QEvent::EnabledChange || !isEnabled())
            return;
        if (focusTakenBy_ != nullptr && window()->focusWidget() == focusTakenBy_)
            setFocus(Qt::OtherFocusReason);
        focusTakenBy_ = nullptr;
    }

  private:
    QPointer<QWidget> focusTakenBy_;
};

// A label that shows `item`'s text while the item is visible; the item's "&&" is one "&".
QLabel* mirrorLabel(QAction& item, QWidget& parent) {
    auto* label = new QLabel(&parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    const auto follow = [label, &item] {
        label->setText(QString(item.text()).replace(QStringLiteral("&&"), QStringLiteral("&")));
        label->setVisible(item.isVisible() && !item.text().isEmpty());
    };
    follow();
    QObject::connect(&item, &QAction::changed, label, follow);
    return label;
}

// `button` (a child of the window) made to act and read as `item`.
QToolButton* buttonFor(QAction& item, QToolButton* button) {
    button->setDefaultAction(&item);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setFocusPolicy(Qt::StrongFocus);
    if (item.menu() != nullptr)
        button->setPopupMode(QToolButton::InstantPopup);
    // A menu item's text ends with "..." and may carry an "&": the button reads as the item does.
    const auto name = [button, &item] { button->setAccessibleName(item.iconText()); };
    name();
    QObject::connect(&item, &QAction::changed, button, name);
    return button;
}

QFrame* separator(QWidget& parent) {
    auto* line = new QFrame(&parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

TraylessMainWindow::TraylessMainWindow(QAction& status, QAction& modelStatus, QAction& record,
                                       const std::vector<QAction*>& items) {
    setObjectName(QStringLiteral("traylessMainWindow"));
    setWindowTitle(QStringLiteral("Hushtape"));
    auto* layout = new QVBoxLayout(this);
    statusLabel_ = mirrorLabel(status, *this);
    layout->addWidget(statusLabel_);
    layout->addWidget(mirrorLabel(modelStatus, *this));
    QToolButton* recordButton = buttonFor(record, new RecordToggleButton(this));
    QFont bold = recordButton->font();
    bold.setBold(true);
    recordButton->setFont(bold);
    layout->addWidget(recordButton);
    layout->addWidget(separator(*this));
    for (std::size_t n = 0; n < items.size(); ++n) {
        if (n + 1 == items.size())
            layout->addWidget(separator(*this));
        layout->addWidget(buttonFor(*items[n], new QToolButton(this)));
    }
    layout->addStretch();
    setUpAuxiliaryWindow(*this, QStringLiteral("Hushtape"), QSize(320, 10));
    resize(320, sizeHint().height());
}

} // namespace velnote
