#include "processing/sessions/SessionSnapshotBuilder.h"

#include "platform/concurrency/ThreadPool.h"
#include "platform/fs/Files.h"
#include "session/VelnoteLogger.h"
#include "session/folder/SessionLock.h"
#include "session/folder/SessionMetadataStore.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <unordered_set>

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
    log.info("snapshotAll total={} cached={} rebuilt={}", built.snapshots.size(), built.cachedCount,
             built.rebuiltCount);
    for (const auto& [dir, count] : scan.subfolderCounts) {
        log.debug("snapshotAll scanDir={} dirCount={}", dir, count);
    }
    if (saved.releaseAccess)
        saved.releaseAccess();
    return std::move(built.snapshots);
}

SessionSnapshotBuilder::ScanResult
SessionSnapshotBuilder::scanSessionEntries(const std::vector<fs::path>& scanDirs, const fs::path& savedRoot) {
    ScanResult result;
    std::unordered_set<std::string> seen;
    for (const auto& scanDir : scanDirs) {
        const auto canonicalScanDir = canonical(scanDir);
        std::vector<fs::path> subfolders; // canonical
        std::error_code error;
        for (fs::directory_iterator it(scanDir, error), end; !error && it != end; it.increment(error)) {
            const fs::path name = it->path().filename();
            if (name.native().starts_with('.'))
                continue;
            std::error_code unreadable;
            if (it->is_symlink(unreadable)) {
                if (fs::is_directory(it->path(), unreadable))
                    subfolders.push_back(canonical(it->path()));
            } else if (it->is_directory(unreadable)) {
                subfolders.push_back(canonicalScanDir / name);
            }
        }
        // A folder not made yet (the saved sessions' before the first save) holds nothing.
        if (error && error != std::errc::no_such_file_or_directory) {
            VelnoteLogger::processing().error("failed to list scan directory: {}: {}",
                                              scanDir.filename().string(), error.message());
        }
        result.subfolderCounts[canonicalScanDir.string()] = static_cast<std::int64_t>(subfolders.size());
        const bool isClosed = canonicalScanDir == savedRoot;
        for (auto& dir : subfolders) {
            if (seen.insert(dir.native()).second)
                result.entries.push_back({std::move(dir), isClosed});
        }
    }
    return result;
}

namespace {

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
    std::error_code missing;
    s.hasLock = fs::exists(SessionLock::fileIn(entry.canonicalDir), missing);
    s.manuallyStopped = metadata.manuallyStopped;
    s.summaryHeadline = metadata.summaryHeadline;
    s.recordingDuration = metadata.recordingDuration;
    s.config = std::move(metadata.config);
    return s;
}

void logUnreadable(const SessionScanEntry& entry, const std::exception& error) {
    VelnoteLogger::processing().error("failed to read session metadata: {}: {}",
                                      entry.canonicalDir.filename().string(), error.what());
}

// A snapshot rebuilt from the folder's "session.json" with the modification time of the very file
// read, from one open of it. A folder without the file is no session: nothing, and nothing logged.
std::optional<SnapshotCacheEntry> readSnapshot(const SessionScanEntry& entry,
                                               const SessionSnapshotBuilder::PathSet& runningDirs,
                                               const SessionSnapshotBuilder::PathSet& pendingDirs) {
    const fs::path file = SessionMetadataStore::fileIn(entry.canonicalDir);
    platform::TimedContents contents;
    SessionMetadata metadata;
    try {
        contents = platform::readRegularFileWithTime(file, SessionMetadataStore::kMaxFileBytes);
        metadata = SessionMetadataStore::decode(contents.bytes);
    } catch (const std::system_error& e) {
        if (platform::modificationDate(file))
            logUnreadable(entry, e);
        return std::nullopt;
    } catch (const std::exception& e) {
        logUnreadable(entry, e);
        return std::nullopt;
    }
    return SnapshotCacheEntry{contents.modified,
                              snapshotOf(entry, std::move(metadata), runningDirs, pendingDirs)};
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
        if (cached[i] && !runningDirs.contains(dir) && !pendingDirs.contains(dir)) {
            const auto mtime = platform::modificationDate(SessionMetadataStore::fileIn(dir));
            if (!mtime)
                return; // no longer a session
            if (*mtime == cached[i]->mtime) {
                std::error_code missing;
                slot.hasLock = fs::exists(SessionLock::fileIn(dir), missing);
                slot.entry = std::move(cached[i]);
                slot.fromCache = true;
                return;
            }
        }
        if (auto rebuilt = readSnapshot(entry, runningDirs, pendingDirs))
            slot.entry = std::make_shared<const SnapshotCacheEntry>(std::move(*rebuilt));
    });
    // Newest `createdAt` first, equal ones in scan order; each snapshot is copied once, straight
    // into its place.
    std::vector<std::size_t> order;
    order.reserve(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].entry)
            order.push_back(i);
    }
    std::ranges::stable_sort(order, std::greater<>{},
                             [&](std::size_t i) { return slots[i].entry->snapshot.createdAt; });
    Built built;
    built.snapshots.reserve(order.size());
    for (const std::size_t i : order) {
        const Slot& slot = slots[i];
        SessionStatusSnapshot& snapshot = built.snapshots.emplace_back(slot.entry->snapshot);
        ++(slot.fromCache ? built.cachedCount : built.rebuiltCount);
        if (!slot.fromCache)
            continue;
        snapshot.isRunning = false;
        snapshot.isPending = false;
        snapshot.isClosed = entries[i].isClosed;
        snapshot.hasLock = slot.hasLock;
    }
    std::vector<CachedEntry> kept;
    kept.reserve(order.size());
    for (const std::size_t i : order)
        kept.push_back(std::move(slots[i].entry));
    {
        // Only what this build saw stays; of two overlapping builds the newer file wins.
        std::lock_guard lock(mutex_);
        if (built.rebuiltCount == 0 && kept.size() == cache_.size())
            return built; // every entry came from the cache and each one was seen: nothing to change
        std::unordered_map<std::string, CachedEntry> next;
        next.reserve(kept.size());
        for (auto& entry : kept) {
            const auto stored = cache_.find(entry->snapshot.id.native());
            if (stored != cache_.end() && entry->mtime < stored->second->mtime)
                entry = stored->second;
            const std::string key = entry->snapshot.id.native();
            next.insert_or_assign(key, std::move(entry));
        }
        cache_ = std::move(next);
    }
    return built;
}

} // namespace velnote
