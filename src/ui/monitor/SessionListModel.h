#pragma once

#include "state/AppState.h"
#include "ui/monitor/core/SessionRowModel.h"

#include <QAbstractListModel>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velnote {

class SessionMonitorModel;

// The rows of the session list: the two section headers and one row per filtered session, each
// row with its own state (SessionRowModel) kept while its folder stays in the list. apply() diffs
// the monitor's filtered list against the rows, so a publication touches only the rows it
// changed. A row's summary versions are read on the pool the first time the row is drawn, again
// once its summary step changes, and when it is expanded. Main thread.
class SessionListModel final : public QAbstractListModel {
  public:
    enum class Kind { workingHeader, savedHeader, session };
    // A header's "%d items".
    static constexpr int countTextRole = Qt::UserRole + 1;
    struct Entry {
        Kind kind = Kind::session;
        std::int64_t count = 0;               // a header's number of rows
        std::shared_ptr<SessionRowModel> row; // sessions only
        bool versionsWanted = true;           // the versions are to be (re)read when drawn
        // The monitor's snapshotsGeneration() when the row last took its snapshot; 0 = never.
        std::uint64_t generation = 0;
        // The session's place in the monitor's list of all snapshots; -1 for a header, or for a
        // session the latest list no longer has.
        int place = -1;

        // The folder path, or the header's own key.
        std::string_view key() const;
    };

    SessionListModel(SessionMonitorModel& monitor, AppState& appState, QObject* parent = nullptr);
    ~SessionListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Brings the rows to the monitor's filtered list and in-flight marks.
    void apply();
    // Called after each apply() and each expansion change, for the view to open or close editors.
    void setLayoutHandler(std::function<void()> handler) { onLayout_ = std::move(handler); }

    const Entry& entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }
    // The row of a folder, or -1.
    int rowOf(std::string_view key) const;
    std::vector<int> expandedRows() const;

    void toggleExpanded(int row);
    // The stop guard of the row, then the monitor's stop; the row is told when it returns.
    void pressStop(int row);
    // Reads the row's versions unless they are current or on their way.
    void loadVersionsIfWanted(int row);
    // Why the session's recording has no screen text, when the application state says so of it.
    std::optional<std::string> screenTextOff(const SessionStatusSnapshot& session) const;

    // One row the filtered list asks for; `snapshot` for sessions only.
    struct Wanted {
        Kind kind = Kind::session;
        int place = -1; // the session's place in the list of all snapshots
        std::int64_t count = 0;
        const SessionStatusSnapshot* snapshot = nullptr;
    };
    // Where each wanted row stands, found by a row's place rather than by hashing its key.
    struct WantedIndex {
        std::vector<int> byPlace; // -1: not wanted
        int workingHeader = -1;
        int savedHeader = -1;
        int of(const Entry& entry) const;
    };

  private:
    // On a new list of all snapshots: each row kept (shown or hidden) goes to its session's new
    // place, found by its key; rows of sessions that went away are dropped.
    void followSnapshots();
    Entry makeEntry(const Wanted& wanted);
    // Keeps the row of a session the filters hid, so showing it again copies nothing.
    void park(Entry&& entry);
    bool refreshEntry(Entry& current, const Wanted& wanted);
    void replaceAll(const std::vector<Wanted>& wanted, const WantedIndex& index);
    bool patch(const std::vector<Wanted>& next, const WantedIndex& index);
    // The rows that keep their place, marked among the current rows and among the wanted ones.
    struct Kept {
        std::vector<char> rows;
        std::vector<char> wanted;
    };
    Kept rowsInOrder(const std::vector<Wanted>& next, const WantedIndex& index) const;
    void rowChanged(int row);
    void rowChanged(const std::string& key);
    void loadVersions(const std::string& key, SessionRowModel::VersionLoad load);
    void checkExpandRequest();

    SessionMonitorModel& monitor_;
    AppState& appState_;
    std::vector<Entry> entries_;
    // The rows of sessions out of the list, by place (as Entry::place); no row where none is kept.
    std::vector<Entry> parked_;
    // The monitor's snapshotsGeneration() the places are of.
    std::uint64_t placesGeneration_ = 0;
    // Each session's place by its key, into the ids of the monitor's list of all snapshots.
    std::unordered_map<std::string_view, int> placeOfKey_;
    // Each shown session's row by its place, and the headers' rows; -1 where not shown.
    std::vector<int> rowOfPlace_;
    int workingHeaderRow_ = -1;
    int savedHeaderRow_ = -1;
    std::function<void()> onLayout_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    AppState::ObservationToken expandToken_;
    AppState::ObservationToken screenTextToken_;
    std::string screenTextOffKey_; // the row whose session last had the notice
};

} // namespace velnote
