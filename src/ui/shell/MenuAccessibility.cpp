#include "ui/shell/MenuAccessibility.h"

#include <QAccessibleObject>
#include <QApplication>
#include <QWindow>
#include <algorithm>
#include <vector>

namespace velnote {
namespace {

// The application's root object for assistive tools: its windows, as Qt lists them, and the
// pop-ups shown now.
class ApplicationAccessible final : public QAccessibleObject {
  public:
    explicit ApplicationAccessible(QApplication& application) : QAccessibleObject(&application) {}

    QWindow* window() const override { return nullptr; }
    QAccessibleInterface* parent() const override { return nullptr; }
    int childCount() const override { return static_cast<int>(windows().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto all = windows();
        return index >= 0 && index < static_cast<int>(all.size()) ? all[static_cast<std::size_t>(index)]
                                                                  : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto all = windows();
        const auto found = std::find(all.begin(), all.end(), child);
        return found == all.end() ? -1 : static_cast<int>(found - all.begin());
    }
    QAccessibleInterface* focusChild() const override {
        QWindow* focused = QGuiApplication::focusWindow();
        return focused != nullptr ? focused->accessibleRoot() : nullptr;
    }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Name ? QGuiApplication::applicationDisplayName() : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Application; }
    QAccessible::State state() const override { return {}; }

  private:
    static std::vector<QAccessibleInterface*> windows() {
        std::vector<QAccessibleInterface*> found;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->type() == Qt::Desktop || (window->type() == Qt::Popup && !window->isVisible()))
                continue;
            if (QAccessibleInterface* root = window->accessibleRoot();
                root != nullptr && root->object() != nullptr)
                found.push_back(root);
        }
        return found;
    }
};

QAccessibleInterface* makeApplicationAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("QApplication") && object == qApp)
        return new ApplicationAccessible(*static_cast<QApplication*>(object));
    return nullptr;
}

} // namespace

void exposeMenusToAssistiveTools(QApplication& application) {
    QAccessible::installFactory(makeApplicationAccessible);
    // An object asked for before now keeps the toolkit's own, which leaves pop-ups out: it is made anew.
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(&application);
    if (existing != nullptr && dynamic_cast<ApplicationAccessible*>(existing) == nullptr)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
}

} // namespace velnote
