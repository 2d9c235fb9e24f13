#pragma once

#include <QLabel>
#include <QWidget>
#include <vector>

class QAction;

namespace velnote {

// The small window that stands in for the tray icon on a desktop without a tray host: the status
// line, the record toggle and the tray menu's items as buttons. Each button follows its menu
// item's text, enabled and visible flags, so the two never disagree. Closing it only hides it.
class TraylessMainWindow final : public QWidget {
  public:
    // `status` and `modelStatus` are the menu's two status lines; `record` its record toggle;
    // `items` the rest of its items, top to bottom (the last one is Quit).
    TraylessMainWindow(QAction& status, QAction& modelStatus, QAction& record,
                       const std::vector<QAction*>& items);

    QLabel* statusLabel() const { return statusLabel_; }

  private:
    QLabel* statusLabel_ = nullptr;
};

} // namespace velnote
