#include "ui/shell/TraylessMainWindow.h"

#include "ui/shell/AuxiliaryWindow.h"

#include <QAction>
#include <QFrame>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace velnote {
namespace {

// A label that shows `item`'s text while the item is visible.
QLabel* mirrorLabel(QAction& item, QWidget& parent) {
    auto* label = new QLabel(&parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    const auto follow = [label, &item] {
        label->setText(item.text());
        label->setVisible(item.isVisible() && !item.text().isEmpty());
    };
    follow();
    QObject::connect(&item, &QAction::changed, label, follow);
    return label;
}

QToolButton* buttonFor(QAction& item, QWidget& parent) {
    auto* button = new QToolButton(&parent);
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
    QToolButton* recordButton = buttonFor(record, *this);
    QFont bold = recordButton->font();
    bold.setBold(true);
    recordButton->setFont(bold);
    layout->addWidget(recordButton);
    layout->addWidget(separator(*this));
    for (std::size_t n = 0; n < items.size(); ++n) {
        if (n + 1 == items.size())
            layout->addWidget(separator(*this));
        layout->addWidget(buttonFor(*items[n], *this));
    }
    layout->addStretch();
    setUpAuxiliaryWindow(*this, QStringLiteral("Hushtape"), QSize(320, 10));
    resize(320, sizeHint().height());
}

} // namespace velnote
