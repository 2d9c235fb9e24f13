#include "processing/sessions/SessionSnapshotBuilder.h"

#include "audio/AudioChunkNames.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/fs/Files.h"
#include "platform/json/Json.h"
#include "processing/queue/SessionDiscovery.h"
#include "session/VelnoteLogger.h"
#include "session/folder/ChangedFileLog.h"
#include "session/folder/SessionLock.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/folder/SummaryVersionStore.h"
#include "session/l10n/L10n.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace velnote {
namespace {

namespace fs = std::filesystem;

// Runs `work(i)` for every i below `count` on `executor` and on the calling thread together, and
// returns when all are done. The caller takes items too, so the result never depends on a free
// worker (a build running on the pool itself cannot wait for the pool).
void forEachInParallel(std::size_t count, platform::Executor& executor,
                       const std::function<void(std::size_t)>& work) {
    struct Progress {
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> done{0};
        std::mutex mutex;
        std::condition_variable allDone;
    };
    auto progress = std::make_shared<Progress>();
    // Only the last item takes the lock: one per item would have the workers queue on it.
    auto drain = [progress, count, &work] {
        for (std::size_t i; (i = progress->next.fetch_add(1)) < count;) {
            work(i);
            if (progress->done.fetch_add(1) + 1 == count) {
                std::lock_guard lock(progress->mutex);
                progress->allDone.notify_all();
            }
        }
    };
    // Helpers that start after everything is taken find nothing to do and never touch `work`.
    const auto helpers = std::min<std::size_t>(count, 8) - (count > 0 ? 1 : 0);
    for (std::size_t h = 0; h < helpers; ++h) {
        executor.post([progress, count, drain] {
            if (progress->next.load() < count)
                drain();
        });
    }
    drain();
    std::unique_lock lock(progress->mutex);
    progress->allDone.wait(lock, [&] { return progress->done.load() == count; });
}

} // namespace

SessionSnapshotBuilder::SessionSnapshotBuilder(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {
    if (!dependencies_.workingDir)
        dependencies_.workingDir = [] { return SessionDirectoryResolver::resolveWorkingDir(); };
    if (!dependencies_.userDirResolver) {
        dependencies_.userDirResolver = [] { return SessionDirectoryResolver::resolveUserDir(); };
    }
    if (!dependencies_.readExecutor) {
        dependencies_.readExecutor = &platform::ThreadPool::shared().executor(platform::Priority::utility);
    }
}

// The periodic scans of an idle application rebuild nothing: only a build that read something or
// lost a session is worth a line in the journal.
bool SessionSnapshotBuilder::changedSinceLastBuild(const Built& built) {
    std::lock_guard lock(mutex_);
    const bool changed = built.rebuiltCount > 0 || lastBuiltCount_ != built.snapshots.size();
    lastBuiltCount_ = built.snapshots.size();
    return changed;
}

std::vector<SessionStatusSnapshot> SessionSnapshotBuilder::snapshotAll(const PathSet& runningDirs,
                                                                       const PathSet& pendingDirs) {
    const auto workingDir = dependencies_.workingDir();
    return snapshotAll(workingDir, dependencies_.userDirResolver(), runningDirs, pendingDirs);
}

std::vector<SessionStatusSnapshot> SessionSnapshotBuilder::snapshotAll(const fs::path& workingDir,
                                                                       const ResolvedDirectory& saved,
                                                                       const PathSet& runningDirs,
                                                                       const PathSet& pendingDirs) {
    const auto& log = VelnoteLogger::processing();
    const auto scan = scanSessionEntries({workingDir, saved.url}, canonical(saved.url));
    auto built = buildSnapshotsDifferentially(scan.entries, runningDirs, pendingDirs);
    if (changedSinceLastBuild(built)) {
        log.info("snapshotAll total={} cached={} rebuilt={}", built.snapshots.size(), built.cachedCount,
                 built.rebuiltCount);
        for (const auto& [dir, count] : scan.subfolderCounts) {
            log.debug("snapshotAll scanDir={} dirCount={}", dir, count);
        }
    }
    if (saved.releaseAccess)
        saved.releaseAccess();
    return std::move(built.snapshots);
}

SessionSnapshotBuilder::ScanResult
SessionSnapshotBuilder::scanSessionEntries(const std::vector<fs::path>& scanDirs, const fs::path& savedRoot) {
    ScanResult result;
    std::vector<fs::path> scanned;
    for (const auto& scanDir : scanDirs) {
        const auto canonicalScanDir = canonical(scanDir);
        // Every entry is a child of its canonical scan folder, so only a scan folder reached twice
        // lists a folder twice.
        if (std::ranges::find(scanned, canonicalScanDir) != scanned.end())
            continue;
        scanned.push_back(canonicalScanDir);
        const bool isClosed = canonicalScanDir == savedRoot;
        const std::size_t before = result.entries.size();
        std::error_code error;
        for (fs::directory_iterator it(scanDir, error), end; !error && it != end; it.increment(error)) {
            const fs::path name = it->path().filename();
            if (name.native().starts_with('.'))
                continue;
            std::error_code unreadable;
            if (it->is_symlink(unreadable)) {
                // Whatever it points to, a dangling target included: listed as damaged.
                result.entries.push_back({canonicalScanDir / name, isClosed, true});
            } else if (it->is_directory(unreadable)) {
                result.entries.push_back({canonicalScanDir / name, isClosed});
            }
        }
        // A folder not made yet (the saved sessions' before the first save) holds nothing.
        if (error && error != std::errc::no_such_file_or_directory) {
            VelnoteLogger::processing().error("failed to list scan directory: {}: {}",
                                              scanDir.filename().string(), error.message());
        }
        result.subfolderCounts[canonicalScanDir.string()] =
            static_cast<std::int64_t>(result.entries.size() - before);
    }
    return result;
}

namespace {

bool hasLockFile(const SessionScanEntry& entry) {
    std::error_code missing;
    return !entry.isLink && fs::exists(SessionLock::fileIn(entry.canonicalDir), missing);
}

// The prompt texts a session froze when it began (kilobytes each) stay in its "session.json": no
// reader of the list uses them, and the cache and the published list would each hold them for
// every session.
void leaveOutPrompts(SessionConfig& config) {
    for (std::string* prompt : {&config.summary.resolvedPrompt, &config.summary.intermediateResolvedPrompt,
                                &config.liveSummary.prompt})
        std::string().swap(*prompt);
}

SessionStatusSnapshot snapshotOf(const SessionScanEntry& entry, SessionMetadata metadata,
                                 const SessionSnapshotBuilder::PathSet& runningDirs,
                                 const SessionSnapshotBuilder::PathSet& pendingDirs) {
    SessionStatusSnapshot s;
    s.id = entry.canonicalDir;
    s.dirName = entry.canonicalDir.filename().string();
    s.createdAt = metadata.createdAt;
    s.transcription = metadata.steps.transcription;
    s.diarization = metadata.steps.diarization;
    s.summary = metadata.steps.summary;
    s.isRunning = runningDirs.contains(s.id);
    s.isPending = pendingDirs.contains(s.id);
    s.isClosed = entry.isClosed;
    s.isMediaDeleted = metadata.mediaFilesDeleted;
    s.hasLock = hasLockFile(entry);
    s.manuallyStopped = metadata.manuallyStopped;
    s.summaryHeadline = metadata.summaryHeadline;
    s.recordingDuration = metadata.recordingDuration;
    s.config = std::move(metadata.config);
    leaveOutPrompts(s.config);
    return s;
}

// What a damaged session shows: its folder, the reason, and a date from its name (or the folder's
// own modification time) so that it sorts among the others.
SessionStatusSnapshot damagedSnapshot(const SessionScanEntry& entry, const std::string& reason,
                                      const SessionSnapshotBuilder::PathSet& runningDirs,
                                      const SessionSnapshotBuilder::PathSet& pendingDirs) {
    SessionStatusSnapshot s;
    s.id = entry.canonicalDir;
    s.dirName = entry.canonicalDir.filename().string();
    if (const auto named = SummaryVersionStore::parseArchiveStamp(s.dirName)) {
        s.createdAt = *named;
    } else if (const auto stamp = platform::fileStamp(entry.canonicalDir)) {
        s.createdAt = std::chrono::floor<std::chrono::seconds>(stamp->modified);
    }
    s.isRunning = runningDirs.contains(s.id);
    s.isPending = pendingDirs.contains(s.id);
    s.isClosed = entry.isClosed;
    s.hasLock = hasLockFile(entry);
    s.damage = reason;
    return s;
}

// The damaged session's entry for the cache, under `stamp` (taken before the failed read, so that
// a file changed meanwhile is read again next time); logged once for each state of the file.
SnapshotCacheEntry damaged(const SessionScanEntry& entry, const fs::path& file, platform::FileStamp stamp,
                           const std::exception& error, const SessionSnapshotBuilder::PathSet& runningDirs,
                           const SessionSnapshotBuilder::PathSet& pendingDirs) {
    if (ChangedFileLog::sessionMetadata().firstReport(file)) {
        VelnoteLogger::processing().error("failed to read session metadata: {}: {}",
                                          entry.canonicalDir.filename().string(), error.what());
    }
    // The parser's own words are for the log; the row says what the user can do about it.
    if (dynamic_cast<const platform::JsonDecodeError*>(&error) == nullptr) {
        const auto* failure = dynamic_cast<const std::system_error*>(&error);
        return {stamp, damagedSnapshot(entry, error.what(), runningDirs, pendingDirs),
                failure != nullptr && platform::isOutOfDescriptors(failure->code())};
    }
    if (!AudioChunkNames::holdsRecording(entry.canonicalDir)) {
        return {stamp, damagedSnapshot(entry,
                                       L10n::localized("L10n.Processing.damagedSessionMetadata",
                                                       "session.json is damaged and cannot be read."),
                                       runningDirs, pendingDirs)};
    }
    SessionStatusSnapshot snapshot = damagedSnapshot(
        entry,
        L10n::localized("L10n.Processing.damagedSessionMetadataRecoverable",
                        "session.json is damaged. The session's files are kept; Retry processes the "
                        "recording again as a new session and keeps the damaged file beside it."),
        runningDirs, pendingDirs);
    snapshot.recoverable = true;
    return {stamp, std::move(snapshot)};
}

// A folder with no "session.json" to stamp: damaged when the folder cannot be looked into, and
// recoverable when it holds a recording whose "session.json" never got written or was lost;
// nothing when it is no session at all.
std::optional<SnapshotCacheEntry> withoutMetadata(const SessionScanEntry& entry, const fs::path& file,
                                                  const SessionSnapshotBuilder::PathSet& runningDirs,
                                                  const SessionSnapshotBuilder::PathSet& pendingDirs) {
    const auto folderStamp = platform::fileStamp(entry.canonicalDir);
    if (!folderStamp)
        return std::nullopt; // removed meanwhile
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0 && errno != ENOENT) {
        const std::system_error unreadable(errno, std::generic_category(), entry.canonicalDir.string());
        return damaged(entry, entry.canonicalDir, *folderStamp, unreadable, runningDirs, pendingDirs);
    }
    if (!AudioChunkNames::holdsRecording(entry.canonicalDir))
        return std::nullopt;
    SessionStatusSnapshot snapshot = damagedSnapshot(
        entry,
        L10n::localized("L10n.Processing.noSessionMetadata",
                        "Recorded audio without session.json. Retry processes it as a new session."),
        runningDirs, pendingDirs);
    snapshot.recoverable = true;
    return SnapshotCacheEntry{*folderStamp, std::move(snapshot)};
}

// A session with work left in a folder this process cannot write can never be processed: it shows
// so, with the reason, instead of waiting for ever. Looked at anew at every build.
void markIfReadOnly(SessionStatusSnapshot& s) {
    const auto left = [](const StepState& step) {
        return step.status == StepStatus::pending || step.status == StepStatus::failed;
    };
    if (s.damage || !(left(s.transcription) || left(s.summary)) || !SessionDiscovery::isReadOnly(s.id))
        return;
    s.damage = L10n::localized("L10n.Processing.readOnlySessionFolder",
                               "The session folder is read-only, so it cannot be processed.");
}

// The file whose state decides whether a cached snapshot still holds: "session.json", or the link
// itself for a linked folder.
fs::path stampedFile(const SessionScanEntry& entry) {
    return entry.isLink ? entry.canonicalDir : SessionMetadataStore::fileIn(entry.canonicalDir);
}

// The snapshot of the folder's "session.json", stamped with the size and modification time of the
// very file read, from one open of it. Throws what reading or decoding throws.
SnapshotCacheEntry decodedSnapshot(const SessionScanEntry& entry, const fs::path& file,
                                   const SessionSnapshotBuilder::PathSet& runningDirs,
                                   const SessionSnapshotBuilder::PathSet& pendingDirs) {
    auto contents =
        platform::readRegularFileWithTime(file, SessionMetadataStore::kMaxFileBytes, platform::Links::refuse);
    SessionMetadata metadata = SessionMetadataStore::decode(contents.bytes);
    ChangedFileLog::sessionMetadata().forget(file);
    return {{contents.bytes.size(), contents.modified},
            snapshotOf(entry, std::move(metadata), runningDirs, pendingDirs)};
}

// A snapshot rebuilt from the folder's "session.json". A folder without the file is no session:
// nothing, and nothing logged. A linked folder is not read at all. Most files read and decode at
// the first try; one that does not is read again after its stamp is taken, so that a damaged
// session is cached under a stamp from before its failed read and a file changed meanwhile is read
// again next time.
std::optional<SnapshotCacheEntry> readSnapshot(const SessionScanEntry& entry,
                                               const SessionSnapshotBuilder::PathSet& runningDirs,
                                               const SessionSnapshotBuilder::PathSet& pendingDirs) {
    const fs::path file = stampedFile(entry);
    if (!entry.isLink) {
        try {
            return decodedSnapshot(entry, file, runningDirs, pendingDirs);
        } catch (const std::exception&) {
            // Read again below, stamped first.
        }
    }
    const auto before = platform::fileStamp(file);
    if (!before)
        return withoutMetadata(entry, file, runningDirs, pendingDirs);
    if (entry.isLink)
        return damaged(entry, file, *before, platform::SymbolicLinkError(file), runningDirs, pendingDirs);
    try {
        return decodedSnapshot(entry, file, runningDirs, pendingDirs);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory && !platform::fileStamp(file))
            return std::nullopt; // removed meanwhile
        return damaged(entry, file, *before, e, runningDirs, pendingDirs);
    } catch (const std::exception& e) {
        return damaged(entry, file, *before, e, runningDirs, pendingDirs);
    }
}

} // namespace

fs::path SessionSnapshotBuilder::canonical(const fs::path& path) {
    std::error_code error;
    auto resolved = fs::weakly_canonical(path, error);
    return (error ? path : resolved).lexically_normal();
}

SessionSnapshotBuilder::Built
SessionSnapshotBuilder::buildSnapshotsDifferentially(const std::vector<SessionScanEntry>& entries,
                                                     const PathSet& runningDirs, const PathSet& pendingDirs) {
    // One cached entry (or none) per scanned folder, taken under the lock without copying.
    std::vector<CachedEntry> cached(entries.size());
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto found = cache_.find(entries[i].canonicalDir.native());
            if (found != cache_.end())
                cached[i] = found->second;
        }
    }
    struct Slot {
        CachedEntry entry; // the snapshot as built, or as cached; none for a folder that gave none
        bool fromCache = false;
        bool hasLock = false; // of a cached one, looked at anew
    };
    std::vector<Slot> slots(entries.size());
    forEachInParallel(entries.size(), *dependencies_.readExecutor, [&](std::size_t i) {
        const auto& entry = entries[i];
        const auto& dir = entry.canonicalDir;
        Slot& slot = slots[i];
        if (cached[i] && !cached[i]->readAgain && !runningDirs.contains(dir) && !pendingDirs.contains(dir)) {
            const auto stamp = platform::fileStamp(stampedFile(entry));
            if (stamp && *stamp == cached[i]->stamp) {
                slot.hasLock = hasLockFile(entry);
                slot.entry = std::move(cached[i]);
                slot.fromCache = true;
                return;
            }
        }
        if (auto rebuilt = readSnapshot(entry, runningDirs, pendingDirs))
            slot.entry = std::make_shared<const SnapshotCacheEntry>(std::move(*rebuilt));
    });
    // Newest `createdAt` first, equal ones in scan order.
    std::vector<std::size_t> order;
    order.reserve(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].entry)
            order.push_back(i);
    }
    std::ranges::stable_sort(order, std::greater<>{},
                             [&](std::size_t i) { return slots[i].entry->snapshot.createdAt; });
    Built built;
    for (const std::size_t i : order)
        ++(slots[i].fromCache ? built.cachedCount : built.rebuiltCount);
    // Each snapshot is copied once, straight into its place, and looked at there, in parallel: the
    // copies (and the read-only checks) of thousands of sessions are much of a build.
    built.snapshots.resize(order.size());
    forEachInParallel(order.size(), *dependencies_.readExecutor, [&](std::size_t k) {
        const Slot& slot = slots[order[k]];
        SessionStatusSnapshot& snapshot = built.snapshots[k];
        snapshot = slot.entry->snapshot;
        if (slot.fromCache) {
            snapshot.isRunning = false;
            snapshot.isPending = false;
            snapshot.isClosed = entries[order[k]].isClosed;
            snapshot.hasLock = slot.hasLock;
        }
        markIfReadOnly(snapshot);
    });
    std::vector<CachedEntry> kept;
    kept.reserve(order.size());
    for (const std::size_t i : order)
        kept.push_back(std::move(slots[i].entry));
    {
        // Only what this build saw stays; of two overlapping builds the newer file wins.
        std::lock_guard lock(mutex_);
        if (built.rebuiltCount == 0 && kept.size() == cache_.size())
            return built; // every entry came from the cache and each one was seen: nothing to change
        std::unordered_map<std::string_view, CachedEntry> next;
        next.reserve(kept.size());
        for (auto& entry : kept) {
            const auto stored = cache_.find(entry->snapshot.id.native());
            if (stored != cache_.end() && entry->stamp.modified < stored->second->stamp.modified)
                entry = stored->second;
            const std::string_view key = entry->snapshot.id.native();
            next.emplace(key, std::move(entry)); // the scan lists each folder once
        }
        cache_ = std::move(next);
    }
    return built;
}

} // namespace velnote
