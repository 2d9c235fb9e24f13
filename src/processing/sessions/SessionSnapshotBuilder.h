#pragma once

// Builds the status snapshots of every session folder in the working folder and the
// saved-sessions folder, newest first. A session whose "session.json" keeps the size and
// modification time it had at its last build, and that is neither running nor pending, is taken
// from the cache (with its lock and closed flags looked at anew); the others are read in parallel.
// A session that cannot be read (a damaged "session.json", the folder or the file a symbolic link,
// never followed, a dangling one included, or a folder that cannot be looked into) is listed as
// damaged with the reader's error, cached and logged alike: once for each state of its file. A
// folder with recorded audio and no "session.json" is listed as damaged and recoverable; a session
// with work left in a folder this process cannot write is listed as damaged with that reason. A
// snapshot's configuration leaves out the frozen prompt texts, which only "session.json" keeps.
//
// Thread-safe: the cache is guarded, files are read without the metadata lock (writers replace
// "session.json" atomically), and two builds may overlap.

#include "platform/concurrency/Executor.h"
#include "platform/fs/Files.h"
#include "session/folder/SessionDirectoryResolver.h"
#include "session/folder/SessionStatusSnapshot.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velnote {

// A session folder found by a scan: its name in the canonical scan folder (the scan folder's
// symbolic links resolved, normalised).
struct SessionScanEntry {
    std::filesystem::path canonicalDir;
    bool isClosed = false; // found in the saved-sessions folder
    bool isLink = false;   // the entry is a symbolic link to a folder: damaged, never followed

    bool operator==(const SessionScanEntry&) const = default;
};

struct SnapshotCacheEntry {
    // Of "session.json" as it was read (of the link itself for a linked folder).
    platform::FileStamp stamp;
    SessionStatusSnapshot snapshot;
    // Its read failed for want of descriptors: nothing is known of the file, which the next build
    // reads again.
    bool readAgain = false;
};

class SessionSnapshotBuilder {
  public:
    using PathSet = std::set<std::filesystem::path>;

    struct Dependencies {
        // The working folder; empty = SessionDirectoryResolver::resolveWorkingDir().
        std::function<std::filesystem::path()> workingDir;
        // The saved-sessions folder; empty = SessionDirectoryResolver::resolveUserDir().
        std::function<ResolvedDirectory()> userDirResolver;
        // Runs the parallel reads; nullptr = the shared pool at utility priority. The building
        // thread reads too, so a busy executor slows a build but never blocks it.
        platform::Executor* readExecutor = nullptr;
    };

    struct ScanResult {
        std::vector<SessionScanEntry> entries;               // working sessions first, each folder once
        std::map<std::string, std::int64_t> subfolderCounts; // canonical scan folder → its subfolders
    };

    explicit SessionSnapshotBuilder(Dependencies dependencies);
    SessionSnapshotBuilder() : SessionSnapshotBuilder(Dependencies{}) {}

    // Every session's snapshot, newest `createdAt` first (stable). `runningDirs` and `pendingDirs`
    // are the queue's folders as it holds them; a folder held under another spelling than its
    // canonical form counts as neither.
    std::vector<SessionStatusSnapshot> snapshotAll(const PathSet& runningDirs, const PathSet& pendingDirs);
    // The same over the given folders instead of the dependencies' (the saved folder's access is
    // released afterwards): for a build away from the thread that knows where the folders are.
    std::vector<SessionStatusSnapshot> snapshotAll(const std::filesystem::path& workingDir,
                                                   const ResolvedDirectory& saved, const PathSet& runningDirs,
                                                   const PathSet& pendingDirs);

    // The subfolders of `scanDirs` in listing order, hidden entries skipped; a folder reached
    // twice is listed from the first scan folder. An unlistable scan folder is logged and counts
    // as empty. Only the scan folders are resolved; every subfolder, a symbolic link to a folder
    // included (marked isLink), is its canonical scan folder's child. Whether a subfolder is a session (holds
    // a "session.json") is told when its snapshot is built, in parallel with the others.
    static ScanResult scanSessionEntries(const std::vector<std::filesystem::path>& scanDirs,
                                         const std::filesystem::path& savedRoot);

    // Symbolic links resolved where the path exists, then normalised (for the scan folders).
    static std::filesystem::path canonical(const std::filesystem::path& path);

  private:
    struct Built {
        std::vector<SessionStatusSnapshot> snapshots; // newest `createdAt` first (stable)
        std::size_t cachedCount = 0;
        std::size_t rebuiltCount = 0;
    };

    bool changedSinceLastBuild(const Built& built);
    Built buildSnapshotsDifferentially(const std::vector<SessionScanEntry>& entries,
                                       const PathSet& runningDirs, const PathSet& pendingDirs);

    using CachedEntry = std::shared_ptr<const SnapshotCacheEntry>;

    Dependencies dependencies_;
    std::mutex mutex_;
    // By canonical folder; entries are shared, never changed, so a build takes them without copies.
    // Each key views its own entry's `snapshot.id`, which lives as long as the entry.
    std::unordered_map<std::string_view, CachedEntry> cache_;
    std::optional<std::size_t> lastBuiltCount_; // under mutex_
};

} // namespace velnote
