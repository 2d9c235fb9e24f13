#pragma once

#include "ui/models/core/ModelManagementState.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace velnote {

// One row of the model list: the kind's symbol, the name, and the kind, size and age.
class ModelListItemView final : public QWidget {
  public:
    explicit ModelListItemView(const ModelInfo& model, QWidget* parent = nullptr);

    const ModelInfo& model() const { return model_; }

  private:
    ModelInfo model_;
};

// The model management window's content: a header with the total size and the "Clear" and
// "Delete" buttons, a note on speech models and the speaker models' presence, the download line
// (a picker of the speech models that can be obtained, "Download" and the progress), and the list
// (or the loading, error or empty state in its place). Every appearance reads the list anew;
// "Delete" asks first. Draws from `state` after each of its changes. Main thread.
class ModelManagementView final : public QWidget {
  public:
    explicit ModelManagementView(ModelManagementState& state, QWidget* parent = nullptr);
    ~ModelManagementView() override;

    // The pages of the model area, for tests: "loading", "error", "empty" or "list".
    QString currentArea() const;
    QPushButton* clearButton() const { return clearButton_; }
    QPushButton* deleteButton() const { return deleteButton_; }
    QListWidget* list() const { return list_; }
    QLabel* totalLabel() const { return totalLabel_; }
    QLabel* errorLabel() const { return errorLabel_; }
    QLabel* speakerModelsLabel() const { return speakerModelsLabel_; }
    QComboBox* offerPicker() const { return offerPicker_; }
    QPushButton* downloadButton() const { return downloadButton_; }
    QLabel* downloadStatusLabel() const { return downloadStatusLabel_; }
    QLabel* summaryDownloadLabel() const { return summaryDownloadLabel_; }
    QPushButton* cancelSummaryDownloadButton() const { return cancelSummaryDownloadButton_; }
    // The delete confirmation while it is open.
    QMessageBox* confirmation() const { return confirmation_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void render();
    void renderList();
    // The cards' colour, from the window's palette: set on each item, it follows no switch by itself.
    void paintCards();
    void renderDownload();
    void syncSelectionToList();
    void openConfirmation();
    QWidget* buildHeader();
    QWidget* buildNote();
    QWidget* buildDownload();
    QWidget* buildArea();

    ModelManagementState& state_;
    QLabel* totalLabel_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QStackedWidget* area_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QLabel* speakerModelsLabel_ = nullptr;
    QComboBox* offerPicker_ = nullptr;
    QPushButton* downloadButton_ = nullptr;
    QLabel* downloadStatusLabel_ = nullptr;
    QWidget* summaryDownloadRow_ = nullptr;
    QLabel* summaryDownloadLabel_ = nullptr;
    QPushButton* cancelSummaryDownloadButton_ = nullptr;
    QListWidget* list_ = nullptr;
    QPointer<QMessageBox> confirmation_;
    std::vector<std::string> shownIds_; // the rows the list holds, in order
    bool syncing_ = false;              // the list's selection is being set from the state
};

} // namespace velnote
