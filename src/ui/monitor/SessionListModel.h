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
        std::string key;                      // the folder path, or the header's own key
        std::int64_t count = 0;               // a header's number of rows
        std::shared_ptr<SessionRowModel> row; // sessions only
        bool versionsWanted = true;           // the versions are to be (re)read when drawn
        // The monitor's snapshotsGeneration() when the row last took its snapshot; 0 = never.
        std::uint64_t generation = 0;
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
    int rowOf(const std::string& key) const;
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
        std::string_view key; // into the snapshot's path, or the header's own key
        std::int64_t count = 0;
        const SessionStatusSnapshot* snapshot = nullptr;
    };

  private:
    Entry makeEntry(const Wanted& wanted);
    // Keeps the row of a session the filters hid, so showing it again copies nothing.
    void park(Entry&& entry);
    bool refreshEntry(Entry& current, const Wanted& wanted);
    // `wantedIndex`: each wanted row's place by its key.
    void replaceAll(const std::vector<Wanted>& wanted,
                    const std::unordered_map<std::string_view, int>& wantedIndex);
    bool patch(const std::vector<Wanted>& next, const std::unordered_map<std::string_view, int>& nextIndex);
    // The rows that keep their place, marked among the current rows and among the wanted ones.
    struct Kept {
        std::vector<char> rows;
        std::vector<char> wanted;
    };
    Kept rowsInOrder(const std::vector<Wanted>& next,
                     const std::unordered_map<std::string_view, int>& nextIndex) const;
    void rowChanged(int row);
    void rowChanged(const std::string& key);
    void loadVersions(const std::string& key, SessionRowModel::VersionLoad load);
    void checkExpandRequest();

    SessionMonitorModel& monitor_;
    AppState& appState_;
    std::vector<Entry> entries_;
    // Rows of sessions out of the list, by key; never more than there are sessions.
    // Looked up by the wanted rows' views of their keys without making a string of each.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    using EntriesByKey = std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>>;
    EntriesByKey parked_;
    // Into the keys of entries_, made anew whenever the rows change.
    std::unordered_map<std::string_view, int> rowOfKey_;
    std::function<void()> onLayout_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    AppState::ObservationToken expandToken_;
    AppState::ObservationToken screenTextToken_;
    std::string screenTextOffKey_; // the row whose session last had the notice
};

} // namespace velnote
