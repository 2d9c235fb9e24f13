#pragma once

#include "ui/monitor/core/SessionRowModel.h"

#include <QFrame>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLayout;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace velnote {

// The widget of an expanded row of the session list: status badge, name with its tags and
// subtitle, step badges, the view control, the action buttons, reveal and collapse; below them the
// step details, the configuration and the lock line. Shows the row's state, which the list model
// owns; render() after each change. Its clock ticks while its session runs. Main thread.
class SessionRowWidget final : public QFrame {
  public:
    struct Actions {
        std::function<void()> onView;
        std::function<void()> onRetry;
        std::function<void()> onRemove;
        std::function<void()> onClose;
        std::function<void()> onDelete;
        std::function<void()> onOpen;
        std::function<void()> onReveal;
        std::function<void()> onStop;
        std::function<void()> onToggleExpanded;
        // A version chosen in the view menu.
        std::function<void(const SummaryVersion&)> onViewVersion;
        // An earlier transcript chosen in the details.
        std::function<void(const TranscriptVersion&)> onOpenTranscript;
        // What obtaining the speech model is doing ("downloading model 140 MB / 290 MB"), if anything.
        std::function<std::optional<std::string>()> modelStatus;
        // Why the session's recording has no screen text, if it has none for a reason told.
        std::function<std::optional<std::string>()> screenTextOff;
    };

    SessionRowWidget(std::shared_ptr<SessionRowModel> model, Actions actions, QWidget* parent = nullptr);

    const SessionRowModel& model() const { return *model_; }
    void render();

    // For the tests: presses as the user would.
    void toggleExpanded();
    void pressStop();

  private:
    void buildHeader();
    void colourHeader();
    void renderDetails();
    void renderViewControl();
    void renderTranscriptVersions(QLayout* layout);
    void updateClock();

    std::shared_ptr<SessionRowModel> model_;
    Actions actions_;

    QLabel* statusBadge_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* nightlyTag_ = nullptr;
    QLabel* screenTextTag_ = nullptr;
    QLabel* savedTag_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* stepBadges_ = nullptr;
    QPushButton* viewButton_ = nullptr;
    QToolButton* viewMenu_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* delete_ = nullptr;
    QToolButton* reveal_ = nullptr;
    QToolButton* expand_ = nullptr;
    QWidget* details_ = nullptr;
    QTimer* clock_ = nullptr;
};

} // namespace velnote
