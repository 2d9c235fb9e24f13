#include "ui/shell/AuxiliaryWindow.h"

#include "ui/controls/KeyboardFocus.h"
#include "ui/controls/ScreenFitting.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace velnote {
namespace {

class LazyWindow final : public ShowableWindow {
  public:
    explicit LazyWindow(std::function<ShowableWindow&()> controller) : controller_(std::move(controller)) {}
    void show() override { controller_().show(); }

  private:
    std::function<ShowableWindow&()> controller_;
};

} // namespace

void setUpAuxiliaryWindow(QWidget& window, const QString& title, QSize contentSize) {
    window.setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.setWindowTitle(title);
    window.resize(contentSize);
    auto* close = new QShortcut(QKeySequence::Close, &window);
    close->setContext(Qt::WindowShortcut);
    QObject::connect(close, &QShortcut::activated, &window, &QWidget::close);
    placeOnScreen(window);
}

void presentAuxiliaryWindow(QWidget& window) {
    if (!window.isVisible())
        placeOnScreen(window);
    window.showNormal();
    focusFirstControl(window);
    window.raise();
    window.activateWindow();
}

std::shared_ptr<ShowableWindow> makeLazyWindow(std::function<ShowableWindow&()> controller) {
    return std::make_shared<LazyWindow>(std::move(controller));
}

} // namespace velnote
