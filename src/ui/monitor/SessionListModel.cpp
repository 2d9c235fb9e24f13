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

// `all`: the list the filtered snapshots point into.
std::vector<Wanted> wantedRows(const std::vector<const SessionStatusSnapshot*>& filtered,
                               const std::vector<SessionStatusSnapshot>& all) {
    std::int64_t saved = 0;
    for (const SessionStatusSnapshot* s : filtered)
        saved += s->isClosed ? 1 : 0;
    const std::int64_t working = static_cast<std::int64_t>(filtered.size()) - saved;
    std::vector<Wanted> rows;
    rows.reserve(filtered.size() + 2);
    const auto section = [&](SessionListModel::Kind kind, std::int64_t count, bool closed) {
        if (count == 0)
            return;
        rows.push_back({kind, -1, count, nullptr});
        for (const SessionStatusSnapshot* s : filtered)
            if (s->isClosed == closed)
                rows.push_back({SessionListModel::Kind::session, static_cast<int>(s - all.data()), 0, s});
    };
    section(SessionListModel::Kind::workingHeader, working, false);
    section(SessionListModel::Kind::savedHeader, saved, true);
    return rows;
}

SessionListModel::WantedIndex indexOf(const std::vector<Wanted>& wanted, std::size_t places) {
    SessionListModel::WantedIndex index{.byPlace = std::vector<int>(places, -1)};
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const int at = static_cast<int>(i);
        switch (wanted[i].kind) {
        case SessionListModel::Kind::workingHeader:
            index.workingHeader = at;
            break;
        case SessionListModel::Kind::savedHeader:
            index.savedHeader = at;
            break;
        case SessionListModel::Kind::session:
            index.byPlace[static_cast<std::size_t>(wanted[i].place)] = at;
            break;
        }
    }
    return index;
}

} // namespace

std::string_view SessionListModel::Entry::key() const {
    switch (kind) {
    case Kind::workingHeader:
        return kWorkingKey;
    case Kind::savedHeader:
        return kSavedKey;
    case Kind::session:
        break;
    }
    return row->snapshot().id.native();
}

int SessionListModel::WantedIndex::of(const Entry& entry) const {
    switch (entry.kind) {
    case Kind::workingHeader:
        return workingHeader;
    case Kind::savedHeader:
        return savedHeader;
    case Kind::session:
        break;
    }
    return entry.place < 0 ? -1 : byPlace[static_cast<std::size_t>(entry.place)];
}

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

int SessionListModel::rowOf(std::string_view key) const {
    if (key == kWorkingKey)
        return workingHeaderRow_;
    if (key == kSavedKey)
        return savedHeaderRow_;
    const auto found = placeOfKey_.find(key);
    return found == placeOfKey_.end() ? -1 : rowOfPlace_[static_cast<std::size_t>(found->second)];
}

std::vector<int> SessionListModel::expandedRows() const {
    std::vector<int> rows;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].row && entries_[i].row->expanded())
            rows.push_back(static_cast<int>(i));
    return rows;
}

void SessionListModel::apply() {
    if (placesGeneration_ != monitor_.snapshotsGeneration())
        followSnapshots();
    const std::size_t places = monitor_.allSnapshots().size();
    const std::vector<Wanted> wanted = wantedRows(monitor_.filteredSnapshots(), monitor_.allSnapshots());
    const WantedIndex index = indexOf(wanted, places);
    if (!patch(wanted, index))
        replaceAll(wanted, index);
    rowOfPlace_.assign(places, -1);
    workingHeaderRow_ = savedHeaderRow_ = -1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        const int row = static_cast<int>(i);
        if (e.kind == Kind::workingHeader)
            workingHeaderRow_ = row;
        else if (e.kind == Kind::savedHeader)
            savedHeaderRow_ = row;
        else if (e.place >= 0)
            rowOfPlace_[static_cast<std::size_t>(e.place)] = row;
    }
    checkExpandRequest();
    if (onLayout_)
        onLayout_();
}

void SessionListModel::followSnapshots() {
    const std::vector<SessionStatusSnapshot>& all = monitor_.allSnapshots();
    placeOfKey_.clear();
    placeOfKey_.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        placeOfKey_.emplace(all[i].id.native(), static_cast<int>(i));
    const auto placeOf = [this](const Entry& e) {
        const auto found = placeOfKey_.find(e.key());
        return found == placeOfKey_.end() ? -1 : found->second;
    };
    std::vector<Entry> parked(all.size());
    for (Entry& e : parked_) {
        if (!e.row)
            continue;
        e.place = placeOf(e);
        if (e.place >= 0 && !parked[static_cast<std::size_t>(e.place)].row)
            parked[static_cast<std::size_t>(e.place)] = std::move(e);
    }
    parked_ = std::move(parked);
    for (Entry& e : entries_)
        if (e.row)
            e.place = placeOf(e);
    placesGeneration_ = monitor_.snapshotsGeneration();
}

void SessionListModel::park(Entry&& entry) {
    // An expanded row would come back without its editor; a session gone from the list has no
    // place to keep its row at.
    if (entry.row && !entry.row->expanded() && entry.place >= 0)
        parked_[static_cast<std::size_t>(entry.place)] = std::move(entry);
}

SessionListModel::Entry SessionListModel::makeEntry(const Wanted& wanted) {
    if (wanted.snapshot) {
        if (Entry& parked = parked_[static_cast<std::size_t>(wanted.place)]; parked.row) {
            Entry e = std::move(parked);
            parked = Entry{};
            refreshEntry(e, wanted);
            return e;
        }
    }
    Entry e{.kind = wanted.kind,
            .count = wanted.count,
            .row = nullptr,
            .versionsWanted = true,
            .generation = monitor_.snapshotsGeneration(),
            .place = wanted.place};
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
// row goes straight to its new place (or is parked).
void SessionListModel::replaceAll(const std::vector<Wanted>& wanted, const WantedIndex& index) {
    std::vector<Entry> next(wanted.size());
    std::vector<char> placed(wanted.size(), 0);
    for (Entry& e : entries_) {
        if (const int found = index.of(e); found >= 0) {
            const auto at = static_cast<std::size_t>(found);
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
SessionListModel::Kept SessionListModel::rowsInOrder(const std::vector<Wanted>& next,
                                                     const WantedIndex& index) const {
    std::vector<int> position(entries_.size(), -1);
    for (std::size_t i = 0; i < entries_.size(); ++i)
        position[i] = index.of(entries_[i]);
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
bool SessionListModel::patch(const std::vector<Wanted>& next, const WantedIndex& index) {
    // The rows that stay are the longest run of current rows already in the new order; any other
    // row that is still wanted moved, and is removed and inserted again.
    // Counted by position, not by key: a return to the full list gives up here after one pass.
    const Kept kept = rowsInOrder(next, index);
    const std::vector<char>& keep = kept.rows;
    if (gaps(kept.rows) + gaps(kept.wanted) > kMaxPatchRuns)
        return false;

    // Rows that move, by their wanted position: they keep their state.
    std::vector<Entry> moved;

    for (int end = static_cast<int>(entries_.size()) - 1; end >= 0; --end) {
        if (keep[static_cast<std::size_t>(end)])
            continue;
        int begin = end;
        while (begin > 0 && !keep[static_cast<std::size_t>(begin - 1)])
            --begin;
        beginRemoveRows({}, begin, end);
        for (int i = begin; i <= end; ++i) {
            Entry& gone = entries_[static_cast<std::size_t>(i)];
            const int at = index.of(gone);
            if (gone.row && at >= 0) {
                moved.resize(next.size());
                moved[static_cast<std::size_t>(at)] = std::move(gone);
            } else {
                park(std::move(gone));
            }
        }
        entries_.erase(entries_.begin() + begin, entries_.begin() + end + 1);
        endRemoveRows();
        end = begin;
    }

    std::size_t pos = 0;
    for (std::size_t k = 0; k < next.size();) {
        if (pos < entries_.size() && index.of(entries_[pos]) == static_cast<int>(k)) {
            const bool changed = refreshEntry(entries_[pos], next[k]);
            if (changed)
                rowChanged(static_cast<int>(pos));
            ++pos;
            ++k;
            continue;
        }
        std::size_t end = k;
        while (end < next.size() &&
               (pos >= entries_.size() || index.of(entries_[pos]) != static_cast<int>(end)))
            ++end;
        const int first = static_cast<int>(pos);
        beginInsertRows({}, first, first + static_cast<int>(end - k) - 1);
        std::vector<Entry> inserted;
        inserted.reserve(end - k);
        for (std::size_t i = k; i < end; ++i) {
            if (i >= moved.size() || !moved[i].row) {
                inserted.push_back(makeEntry(next[i]));
                continue;
            }
            refreshEntry(moved[i], next[i]);
            inserted.push_back(std::move(moved[i]));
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
        loadVersions(std::string(e.key()), SessionRowModel::VersionLoad::expansion);
    rowChanged(row);
    if (onLayout_)
        onLayout_();
}

void SessionListModel::pressStop(int row) {
    // A task on the main thread: the press returns at once.
    QTimer::singleShot(0, this, [this, key = std::string(entry(row).key())] {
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
    loadVersions(std::string(e.key()), SessionRowModel::VersionLoad::summaryStatus);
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
    loadVersions(std::string(e.key()), SessionRowModel::VersionLoad::expansion);
    rowChanged(row);
    if (onLayout_)
        onLayout_();
}

} // namespace velnote
