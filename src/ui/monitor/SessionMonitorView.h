#pragma once

#include "ui/monitor/SessionRowDelegate.h"
#include "ui/monitor/core/SessionMonitorModel.h"

#include <QMenu>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMessageBox;
class QListView;
class QProgressBar;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace velnote {

class CloseSessionConfirmView;
class SessionListModel;
class SessionRowWidget;

// The content of the "Session Status" window: toolbar, filter bar and the list (or its loading
// and empty placeholders), over a SessionMonitorModel. The list is a list view over a
// SessionListModel whose rows are drawn by a SessionRowDelegate; only an expanded row has a
// widget (a SessionRowWidget). The delete and notice alerts and the close sheet are window-modal
// and never run a nested event loop. Main thread.
class SessionMonitorView final : public QWidget {
  public:
    explicit SessionMonitorView(SessionMonitorModel::Dependencies dependencies, QWidget* parent = nullptr);
    ~SessionMonitorView() override;

    SessionMonitorModel& model() { return *model_; }
    SessionListModel& listModel() { return *list_; }
    QListView* listView() const { return listView_; }
    SessionRowDelegate& delegate() { return *delegate_; }
    // The widget of an expanded row, else nullptr.
    SessionRowWidget* row(const std::filesystem::path& sessionDir) const;
    // Presses a part of a drawn row, as a click there does.
    void press(int row, RowPart part, QPoint globalPosition);
    QComboBox* statusFilter() const { return statusFilter_; }
    QComboBox* modelFilter() const { return modelFilter_; }
    QComboBox* providerFilter() const { return providerFilter_; }
    QLineEdit* search() const { return search_; }
    QStackedWidget* content() const { return content_; }
    QMessageBox* openAlert() const { return alert_; }
    CloseSessionConfirmView* openCloseSheet() const { return closeSheet_; }
    // The menu of a row's actions the menu key opened, while it is open.
    QMenu* openRowMenu() const { return rowMenu_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void buildToolbar(QVBoxLayout* layout);
    void buildFilterBar(QVBoxLayout* layout);
    void buildContent(QVBoxLayout* layout);
    void onChange(SessionMonitorModel::Change change);
    void renderToolbar();
    void renderFilters();
    void renderList();
    void renderAlerts();
    SessionRowWidget* makeRow(QWidget* parent, int row);
    void syncEditors();
    void showVersionMenu(int row, QPoint globalPosition);
    // Return views, Space expands, Delete asks to delete, the menu key lists the row's actions.
    bool rowKey(const QKeyEvent& event);
    void showRowMenu(int row, const std::vector<SessionRowDelegate::Control>& controls,
                     QPoint globalPosition);

    std::unique_ptr<SessionMonitorModel> model_;
    QLabel* processing_ = nullptr;
    QProgressBar* refreshing_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QComboBox* statusFilter_ = nullptr;
    QComboBox* modelFilter_ = nullptr;
    QComboBox* providerFilter_ = nullptr;
    QLineEdit* search_ = nullptr;
    QStackedWidget* content_ = nullptr;
    SessionListModel* list_ = nullptr;
    QListView* listView_ = nullptr;
    SessionRowDelegate* delegate_ = nullptr;
    QPointer<QMenu> rowMenu_;
    std::map<std::string, QPersistentModelIndex> editors_;
    QMessageBox* alert_ = nullptr;
    CloseSessionConfirmView* closeSheet_ = nullptr;
};

} // namespace velnote
