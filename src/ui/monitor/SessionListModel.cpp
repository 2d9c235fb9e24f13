#include "ui/monitor/SessionListModel.h"

#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/ThreadPool.h"
#include "processing/sessions/SessionOverallStatus.h"
#include "session/folder/SummaryVersionStore.h"
#include "session/folder/TranscriptVersionStore.h"
#include "session/l10n/L10n.h"
#include "ui/monitor/core/SessionMonitorModel.h"
#include "ui/monitor/core/SessionRowFormatting.h"

#include <QTimer>
#include <algorithm>

namespace velnote {

namespace {

// Beyond this many separate insertions and removals one reset is cheaper for the view than
// announcing each of them.
constexpr int kMaxPatchRuns = 64;

const char* const kWorkingKey = "\x01working";
const char* const kSavedKey = "\x01saved";

using Wanted = SessionListModel::Wanted;

// The number of runs of unmarked places.
int gaps(const std::vector<char>& marked) {
    int runs = 0;
    for (std::size_t i = 0; i < marked.size(); ++i)
        if (!marked[i] && (i == 0 || marked[i - 1]))
            ++runs;
    return runs;
}

std::vector<Wanted> wantedRows(const std::vector<const SessionStatusSnapshot*>& filtered) {
    std::int64_t saved = 0;
    for (const SessionStatusSnapshot* s : filtered)
        saved += s->isClosed ? 1 : 0;
    const std::int64_t working = static_cast<std::int64_t>(filtered.size()) - saved;
    std::vector<Wanted> rows;
    rows.reserve(filtered.size() + 2);
    const auto section = [&](SessionListModel::Kind kind, const char* key, std::int64_t count, bool closed) {
        if (count == 0)
            return;
        rows.push_back({kind, key, count, nullptr});
        for (const SessionStatusSnapshot* s : filtered)
            if (s->isClosed == closed)
                rows.push_back({SessionListModel::Kind::session, s->id.native(), 0, s});
    };
    section(SessionListModel::Kind::workingHeader, kWorkingKey, working, false);
    section(SessionListModel::Kind::savedHeader, kSavedKey, saved, true);
    return rows;
}

} // namespace

SessionListModel::SessionListModel(SessionMonitorModel& monitor, AppState& appState, QObject* parent)
    : QAbstractListModel(parent), monitor_(monitor), appState_(appState) {
    expandToken_ =
        appState_.observe(AppStateField::expandedSessionID, [this](AppStateField) { checkExpandRequest(); });
    screenTextToken_ = appState_.observe(AppStateField::screenTextOff, [this](AppStateField) {
        rowChanged(screenTextOffKey_);
        const auto& notice = appState_.screenTextOff();
        screenTextOffKey_ = notice ? notice->sessionDir.string() : std::string();
        rowChanged(screenTextOffKey_);
    });
}

SessionListModel::~SessionListModel() {
    *alive_ = false;
}

int SessionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Entry& e = entry(index.row());
    if (role == Qt::DisplayRole) {
        switch (e.kind) {
        case Kind::workingHeader:
            return QString::fromStdString(
                L10n::localized("L10n.SessionMonitor.workingUnsaved", "Working / Unsaved"));
        case Kind::savedHeader:
            return QString::fromStdString(
                L10n::localized("L10n.SessionMonitor.savedSessions", "Saved Sessions"));
        case Kind::session:
            return QString::fromStdString(SessionRowFormatting::formattedName(e.row->snapshot().dirName));
        }
    }
    // Assistive tools read a row as what it shows, not only its date.
    if (role == Qt::AccessibleTextRole && e.kind == Kind::session) {
        const SessionStatusSnapshot& s = e.row->snapshot();
        std::string text = SessionRowFormatting::formattedName(s.dirName) + ", " +
                           SessionOverallStatus::label(SessionOverallStatus::of(s));
        if (const auto subtitle = SessionRowFormatting::subtitleText(s))
            text += ", " + *subtitle;
        return QString::fromStdString(text);
    }
    if (role == countTextRole && e.kind != Kind::session)
        return QString::fromStdString(e.count == 1
                                          ? L10n::localized("L10n.Common.itemCountOne", "%d item", {e.count})
                                          : L10n::localized("L10n.Common.itemsCount", "%d items", {e.count}));
    return {};
}

std::optional<std::string> SessionListModel::screenTextOff(const SessionStatusSnapshot& session) const {
    const auto& notice = appState_.screenTextOff();
    if (!notice || notice->sessionDir != session.id)
        return std::nullopt;
    return notice->text;
}

int SessionListModel::rowOf(const std::string& key) const {
    const auto found = rowOfKey_.find(key);
    return found == rowOfKey_.end() ? -1 : found->second;
}

std::vector<int> SessionListModel::expandedRows() const {
    std::vector<int> rows;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].row && entries_[i].row->expanded())
            rows.push_back(static_cast<int>(i));
    return rows;
}

void SessionListModel::apply() {
    const std::vector<Wanted> wanted = wantedRows(monitor_.filteredSnapshots());
    std::unordered_map<std::string_view, int> wantedIndex;
    wantedIndex.reserve(wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i)
        wantedIndex.emplace(wanted[i].key, static_cast<int>(i));
    if (!patch(wanted, wantedIndex))
        replaceAll(wanted, wantedIndex);
    if (parked_.size() > monitor_.allSnapshots().size())
        parked_.clear(); // sessions that went away
    rowOfKey_.clear();
    rowOfKey_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i)
        rowOfKey_.emplace(entries_[i].key, static_cast<int>(i));
    checkExpandRequest();
    if (onLayout_)
        onLayout_();
}

void SessionListModel::park(Entry&& entry) {
    if (entry.row && !entry.row->expanded()) // an expanded row would come back without its editor
        parked_.insert_or_assign(entry.key, std::move(entry));
}

SessionListModel::Entry SessionListModel::makeEntry(const Wanted& wanted) {
    if (wanted.snapshot) {
        if (auto found = parked_.find(wanted.key); found != parked_.end()) {
            Entry e = std::move(found->second);
            parked_.erase(found);
            refreshEntry(e, wanted);
            return e;
        }
    }
    Entry e{.kind = wanted.kind,
            .key = std::string(wanted.key),
            .count = wanted.count,
            .row = nullptr,
            .versionsWanted = true,
            .generation = monitor_.snapshotsGeneration()};
    if (wanted.snapshot)
        e.row =
            std::make_shared<SessionRowModel>(*wanted.snapshot, monitor_.isActionPending(wanted.snapshot->id),
                                              std::chrono::system_clock::now());
    return e;
}

// Whether the row shows something else now; brings it up to date.
bool SessionListModel::refreshEntry(Entry& current, const Wanted& wanted) {
    if (!current.row) {
        const bool changed = current.count != wanted.count;
        current.count = wanted.count;
        return changed;
    }
    const bool pending = monitor_.isActionPending(wanted.snapshot->id);
    // A snapshot taken from the same list is the same: a filter key compares no whole snapshots.
    const std::uint64_t generation = monitor_.snapshotsGeneration();
    const bool same = current.generation == generation || current.row->shows(*wanted.snapshot);
    current.generation = generation;
    if (same && current.row->isActionPending() == pending)
        return false;
    if (current.row->snapshot().summary.status != wanted.snapshot->summary.status)
        current.versionsWanted = true;
    current.row->update(*wanted.snapshot, pending);
    return true;
}

// Too many changes at once: one reset, keeping the state of every row that stays. Each current
// row goes straight to its new place (or is parked), through the index of the wanted rows the
// patch attempt made.
void SessionListModel::replaceAll(const std::vector<Wanted>& wanted,
                                  const std::unordered_map<std::string_view, int>& wantedIndex) {
    std::vector<Entry> next(wanted.size());
    std::vector<char> placed(wanted.size(), 0);
    for (Entry& e : entries_) {
        const auto found = wantedIndex.find(e.key);
        const auto at = found == wantedIndex.end() ? 0 : static_cast<std::size_t>(found->second);
        if (found != wantedIndex.end() && wanted[at].kind == e.kind) {
            refreshEntry(e, wanted[at]);
            next[at] = std::move(e);
            placed[at] = 1;
        } else {
            park(std::move(e));
        }
    }
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (!placed[i])
            next[i] = makeEntry(wanted[i]);
    beginResetModel();
    entries_ = std::move(next);
    endResetModel();
}

// Marks the current rows that keep their place: those wanted in `next` (with the same kind) that
// form a longest increasing run of positions in it.
SessionListModel::Kept
SessionListModel::rowsInOrder(const std::vector<Wanted>& next,
                              const std::unordered_map<std::string_view, int>& nextIndex) const {
    std::vector<int> position(entries_.size(), -1);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto found = nextIndex.find(entries_[i].key);
        if (found != nextIndex.end() &&
            next[static_cast<std::size_t>(found->second)].kind == entries_[i].kind)
            position[i] = found->second;
    }
    // Patience sorting: tails[k] is the row ending the best run of length k + 1 found so far.
    std::vector<std::size_t> tails;
    std::vector<std::ptrdiff_t> previous(entries_.size(), -1);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (position[i] < 0)
            continue;
        const auto at = std::lower_bound(tails.begin(), tails.end(), position[i],
                                         [&](std::size_t row, int value) { return position[row] < value; });
        if (at != tails.begin())
            previous[i] = static_cast<std::ptrdiff_t>(*(at - 1));
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    Kept kept{.rows = std::vector<char>(entries_.size(), 0), .wanted = std::vector<char>(next.size(), 0)};
    for (std::ptrdiff_t i = tails.empty() ? -1 : static_cast<std::ptrdiff_t>(tails.back()); i >= 0;
         i = previous[static_cast<std::size_t>(i)]) {
        kept.rows[static_cast<std::size_t>(i)] = 1;
        kept.wanted[static_cast<std::size_t>(position[static_cast<std::size_t>(i)])] = 1;
    }
    return kept;
}

// Removes the rows that went away or moved, inserts the new ones and announces each row whose
// content changed; false (nothing done) when that would take more than kMaxPatchRuns steps.
bool SessionListModel::patch(const std::vector<Wanted>& next,
                             const std::unordered_map<std::string_view, int>& nextIndex) {

    // The rows that stay are the longest run of current rows already in the new order; any other
    // row that is still wanted moved, and is removed and inserted again.
    // Counted by position, not by key: a return to the full list gives up here after one pass.
    const Kept kept = rowsInOrder(next, nextIndex);
    const std::vector<char>& keep = kept.rows;
    if (gaps(kept.rows) + gaps(kept.wanted) > kMaxPatchRuns)
        return false;

    EntriesByKey moved;

    for (int end = static_cast<int>(entries_.size()) - 1; end >= 0; --end) {
        if (keep[static_cast<std::size_t>(end)])
            continue;
        int begin = end;
        while (begin > 0 && !keep[static_cast<std::size_t>(begin - 1)])
            --begin;
        beginRemoveRows({}, begin, end);
        for (int i = begin; i <= end; ++i) {
            Entry& gone = entries_[static_cast<std::size_t>(i)];
            if (gone.row && nextIndex.contains(gone.key)) // moved: it keeps its state
                moved.emplace(gone.key, std::move(gone));
            else
                park(std::move(gone));
        }
        entries_.erase(entries_.begin() + begin, entries_.begin() + end + 1);
        endRemoveRows();
        end = begin;
    }

    std::size_t pos = 0;
    for (std::size_t k = 0; k < next.size();) {
        if (pos < entries_.size() && entries_[pos].key == next[k].key) {
            const bool changed = refreshEntry(entries_[pos], next[k]);
            if (changed)
                rowChanged(static_cast<int>(pos));
            ++pos;
            ++k;
            continue;
        }
        std::size_t end = k;
        while (end < next.size() && (pos >= entries_.size() || entries_[pos].key != next[end].key))
            ++end;
        const int first = static_cast<int>(pos);
        beginInsertRows({}, first, first + static_cast<int>(end - k) - 1);
        std::vector<Entry> inserted;
        inserted.reserve(end - k);
        for (std::size_t i = k; i < end; ++i) {
            const auto found = moved.find(next[i].key);
            if (found == moved.end() || found->second.kind != next[i].kind) {
                inserted.push_back(makeEntry(next[i]));
                continue;
            }
            refreshEntry(found->second, next[i]);
            inserted.push_back(std::move(found->second));
        }
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(pos),
                        std::make_move_iterator(inserted.begin()), std::make_move_iterator(inserted.end()));
        endInsertRows();
        pos += end - k;
        k = end;
    }
    return true;
}

void SessionListModel::rowChanged(int row) {
    const QModelIndex at = index(row);
    emit dataChanged(at, at);
}

void SessionListModel::rowChanged(const std::string& key) {
    if (const int row = rowOf(key); row >= 0)
        rowChanged(row);
}

void SessionListModel::toggleExpanded(int row) {
    Entry& e = entries_[static_cast<std::size_t>(row)];
    e.row->toggleExpanded();
    if (e.row->expanded())
        loadVersions(e.key, SessionRowModel::VersionLoad::expansion);
    rowChanged(row);
    if (onLayout_)
        onLayout_();
}

void SessionListModel::pressStop(int row) {
    // A task on the main thread: the press returns at once.
    QTimer::singleShot(0, this, [this, key = entry(row).key] {
        const int at = rowOf(key);
        if (at < 0)
            return;
        const std::shared_ptr<SessionRowModel> model = entries_[static_cast<std::size_t>(at)].row;
        if (!model->beginStop())
            return;
        rowChanged(at);
        monitor_.stop(model->snapshot(), [this, model, key, alive = std::weak_ptr<bool>(alive_)] {
            model->endStop();
            if (!alive.expired())
                rowChanged(key);
        });
    });
}

void SessionListModel::loadVersionsIfWanted(int row) {
    Entry& e = entries_[static_cast<std::size_t>(row)];
    if (!e.row || !e.versionsWanted)
        return;
    e.versionsWanted = false;
    loadVersions(e.key, SessionRowModel::VersionLoad::summaryStatus);
}

void SessionListModel::loadVersions(const std::string& key, SessionRowModel::VersionLoad load) {
    const int row = rowOf(key);
    if (row < 0)
        return;
    std::shared_ptr<SessionRowModel> model = entries_[static_cast<std::size_t>(row)].row;
    if (model->snapshot().damage)
        return; // nothing of a damaged session is read
    platform::ThreadPool::shared().post(
        [dir = model->snapshot().id, model, key, load, alive = std::weak_ptr<bool>(alive_), this]() mutable {
            auto versions = SummaryVersionStore::allVersions(dir);
            auto transcripts = TranscriptVersionStore::archivedTranscripts(dir);
            platform::MainDispatcher::shared().post([alive, this, model = std::move(model), key, load,
                                                     versions = std::move(versions),
                                                     transcripts = std::move(transcripts)]() mutable {
                if (alive.expired())
                    return;
                model->applyVersions(std::move(versions), load);
                model->applyTranscriptVersions(std::move(transcripts));
                rowChanged(key);
            });
        },
        platform::Priority::utility);
}

void SessionListModel::checkExpandRequest() {
    const auto& request = appState_.expandedSessionID();
    if (!request)
        return;
    const int row = rowOf(request->string());
    if (row < 0)
        return;
    Entry& e = entries_[static_cast<std::size_t>(row)];
    const bool wasExpanded = e.row->expanded();
    if (!e.row->consumeExpandRequest(request))
        return;
    appState_.setExpandedSessionID(std::nullopt);
    if (wasExpanded)
        return;
    loadVersions(e.key, SessionRowModel::VersionLoad::expansion);
    rowChanged(row);
    if (onLayout_)
        onLayout_();
}

} // namespace velnote
