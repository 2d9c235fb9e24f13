#include "processing/sessions/SessionFolderActions.h"

#include "platform/concurrency/SystemClock.h"
#include "platform/error/DomainError.h"
#include "platform/fs/Files.h"
#include "processing/queue/QueueLogging.h"
#include "processing/sessions/SessionMediaCleanup.h"
#include "session/VelnoteLogger.h"
#include "session/folder/SessionFolder.h"
#include "session/folder/SessionLock.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/l10n/L10n.h"

#include <map>
#include <system_error>
#include <tuple>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using queue_logging::nameOf;

// Calls the folder's releaseAccess once, whichever way the caller leaves.
class AccessRelease {
  public:
    explicit AccessRelease(std::function<void()> release) : release_(std::move(release)) {}
    ~AccessRelease() {
        if (release_)
            release_();
    }
    AccessRelease(const AccessRelease&) = delete;
    AccessRelease& operator=(const AccessRelease&) = delete;

  private:
    std::function<void()> release_;
};

// What identifies a tree for the copy check: each entry's relative path with its type, its size
// (files) or target (links).
using TreeListing = std::map<std::string, std::tuple<fs::file_type, std::uintmax_t, std::string>>;

TreeListing listTree(const fs::path& root) {
    TreeListing listing;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto status = it->symlink_status();
        std::uintmax_t size = 0;
        std::string target;
        if (fs::is_regular_file(status))
            size = it->file_size();
        if (fs::is_symlink(status))
            target = fs::read_symlink(it->path()).string();
        listing[fs::relative(it->path(), root).string()] = {status.type(), size, target};
    }
    return listing;
}

// fs::copy's recursive copy, but each file a new one whole and synced (platform::copyToNewFile), so that a
// file system that keeps no Unix permissions (chmod refused there) still takes the files, and none is
// only in the disk's cache when the original goes.
void copyTree(const fs::path& from, const fs::path& to) {
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path target = to / fs::relative(it->path(), from);
        const fs::file_status status = it->symlink_status();
        if (fs::is_directory(status)) {
            fs::create_directory(target, it->path()); // with its mode: session folders are private
        } else if (fs::is_symlink(status)) {
            fs::copy_symlink(it->path(), target);
        } else if (!fs::is_regular_file(status)) {
            throw fs::filesystem_error("copy", it->path(), target,
                                       std::make_error_code(std::errc::not_supported));
        } else {
            try {
                platform::copyToNewFile(it->path(), target,
                                        static_cast<mode_t>(status.permissions() & fs::perms::all));
            } catch (const std::system_error& e) {
                throw fs::filesystem_error("copy", it->path(), target, e.code());
            }
        }
    }
}

// A session folder that is a symbolic link is neither moved nor deleted: the action is refused
// and logged.
bool refusedLink(const fs::path& sessionDir, std::string_view action) {
    try {
        SessionFolder::refuseLinks(sessionDir);
        return false;
    } catch (const platform::SymbolicLinkError& e) {
        VelnoteLogger::processing().error("{} refused: {}", action, e.what());
        return true;
    }
}

void ensureFolder(const fs::path& folder, std::string_view failureMessage) {
    try {
        platform::createDirectories(folder);
        SessionDirectoryResolver::applyFileProtection(folder);
    } catch (const std::system_error& e) {
        VelnoteLogger::processing().error(failureMessage, nameOf(folder), e.code().message());
    }
}

// The hidden names of the folders a move or a deletion removes when it ends: a move's source set
// aside and its copy, a deleted session set aside, each ".<session folder name><suffix>" ("-1",
// "-2", ... before the suffix on a clash). The saved-sessions folder may be one the user shares
// with other programs: a hidden folder named otherwise is never taken for ours.
bool isMoveLeftover(std::string_view name) {
    if (!name.starts_with('.'))
        return false;
    name.remove_prefix(1);
    for (const std::string_view suffix : {".moved", ".copying", ".deleting"}) {
        if (!name.ends_with(suffix))
            continue;
        std::string_view session = name.substr(0, name.size() - suffix.size());
        // Each clash adds a "-<n>"; the name left at last is a session folder's.
        while (!SessionDirectoryResolver::startTimeOf(session)) {
            const auto dash = session.rfind('-');
            if (dash == std::string_view::npos || dash + 1 == session.size() ||
                session.find_first_not_of("0123456789", dash + 1) != std::string_view::npos)
                return false;
            session = session.substr(0, dash);
        }
        return true;
    }
    return false;
}

void removeLeftoversIn(const fs::path& folder) {
    const auto& log = VelnoteLogger::processing();
    for (const fs::path& entry : platform::listDirectory(folder)) {
        std::error_code error;
        if (!isMoveLeftover(entry.filename().string()) || !fs::is_directory(fs::symlink_status(entry, error)))
            continue;
        fs::remove_all(entry, error);
        if (error)
            log.error("failed to remove what a move or deletion left: {}: {}", entry.string(),
                      error.message());
        else
            log.info("removed what a move or deletion left: {}", entry.string());
    }
}

// Whether anything a close without media deletes is in the folder, so that a session whose media
// are all gone costs no read of its "session.json".
bool holdsMedia(const fs::path& sessionDir) {
    for (const char* name : {"audio", "ocr_context.txt", "screencaptures", "manualcaptures"}) {
        if (platform::entryExists(sessionDir / name))
            return true;
    }
    return false;
}

// A "session.json" that cannot be read says nothing of the media.
bool mediaMarkedDeleted(const fs::path& sessionDir) {
    try {
        return SessionMetadataStore::read(sessionDir).mediaFilesDeleted;
    } catch (const std::exception&) {
        return false;
    }
}

void removeMedia(const fs::path& sessionDir, const fs::path& movedFrom) {
    // Recorded first: a process that ends during the deletion leaves the flag set, never media gone
    // under a flag that says they are there; the next start finishes the deletion.
    try {
        SessionMetadataStore::update(sessionDir, [](SessionMetadata& m) { m.mediaFilesDeleted = true; });
    } catch (const std::exception& e) {
        VelnoteLogger::processing().error("failed to update mediaFilesDeleted flag: {}: {}",
                                          nameOf(sessionDir), e.what());
    }
    // A summary without embedded images links its screenshots at the folder's old place.
    SessionMediaCleanup::deleteSessionMediaFiles(sessionDir, movedFrom);
}

} // namespace

SessionFolderActions::SessionFolderActions(SessionQueueAccess queue, Dependencies dependencies)
    : queue_(std::move(queue)), dependencies_(std::move(dependencies)) {
    if (!dependencies_.workingDir)
        dependencies_.workingDir = [] { return SessionDirectoryResolver::resolveWorkingDir(); };
    if (!dependencies_.userDirResolver) {
        dependencies_.userDirResolver = [] { return SessionDirectoryResolver::resolveUserDir(); };
    }
    if (!dependencies_.clock)
        dependencies_.clock = &platform::SystemClock::shared();
}

bool SessionFolderActions::closeSession(const fs::path& sessionDir, SessionMedia media) {
    const auto& log = VelnoteLogger::processing();
    if (queue_.isRunning(sessionDir)) {
        log.error("closeSession blocked: session is running: {}", nameOf(sessionDir));
        return false;
    }
    queue_.removePending(sessionDir);
    if (refusedLink(sessionDir, "closeSession"))
        return false;
    if (!passLock(sessionDir, "failed to clear stale lock for close: {}: {}")) {
        log.error("closeSession blocked: non-stale lock exists: {}", nameOf(sessionDir));
        return false;
    }

    const auto savedRoot = dependencies_.userDirResolver();
    AccessRelease release(savedRoot.releaseAccess);
    ensureFolder(savedRoot.url, "failed to create destination directory: {}: {}");
    const auto destination = uniqueDestinationURL(savedRoot.url / sessionDir.filename());
    try {
        moveDirectory(sessionDir, destination);
    } catch (const fs::filesystem_error& e) {
        log.error("failed to close session: {} error={}", nameOf(sessionDir), e.code().message());
        return true;
    }
    SessionDirectoryResolver::applyFileProtection(destination);

    if (media == SessionMedia::remove)
        removeMedia(destination, sessionDir);
    queue_.pushSnapshots(SnapshotPush::forced);
    return true;
}

void SessionFolderActions::openSavedSession(const fs::path& sessionDir) {
    if (queue_.isRunning(sessionDir))
        return;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(sessionDir, error))) {
        throw platform::DomainError("Velnote", 1,
                                    L10n::localized("L10n.Processing.sessionNotFound", "Session not found."));
    }
    SessionFolder::refuseLinks(sessionDir);
    if (!allItemsAreLocal(sessionDir)) {
        throw platform::DomainError("Velnote", 2,
                                    L10n::localized("L10n.Processing.sessionFilesMissing",
                                                    "Not all files in the session are available locally."));
    }
    const auto workingDir = dependencies_.workingDir();
    ensureFolder(workingDir, "failed to create working directory: {}: {}");
    const auto destination = uniqueDestinationURL(workingDir / sessionDir.filename());
    moveDirectory(sessionDir, destination);
    SessionDirectoryResolver::applyFileProtection(destination);
    queue_.pushSnapshots(SnapshotPush::throttled);
}

bool SessionFolderActions::deleteSession(const fs::path& sessionDir) {
    const auto& log = VelnoteLogger::processing();
    if (queue_.isRunning(sessionDir)) {
        log.error("deleteSession blocked: session is running: {}", nameOf(sessionDir));
        return false;
    }
    queue_.removePending(sessionDir);
    if (refusedLink(sessionDir, "deleteSession"))
        return false;
    if (!passLock(sessionDir, "failed to clear stale lock for delete: {}: {}")) {
        log.error("deleteSession blocked: non-stale lock exists: {}", nameOf(sessionDir));
        return false;
    }
    // Set aside first: a removal cut short (the process ended, a file could not be removed) then
    // leaves a hidden leftover that the next start removes, not a partial session the list shows.
    try {
        removeAll(setAside(sessionDir, ".deleting"));
    } catch (const fs::filesystem_error& e) {
        log.error("failed to delete session: {}: {}", nameOf(sessionDir), e.code().message());
    }
    queue_.pushSnapshots(SnapshotPush::forced);
    return true;
}

fs::path SessionFolderActions::uniqueDestinationURL(const fs::path& wanted) {
    const auto base = wanted.stem().string();
    const auto suffix = wanted.extension().string();
    auto candidate = wanted;
    std::error_code error;
    for (int n = 1; fs::exists(fs::symlink_status(candidate, error)); ++n) {
        candidate = wanted.parent_path() / (base + "-" + std::to_string(n) + suffix);
    }
    return candidate;
}

void SessionFolderActions::moveDirectory(const fs::path& from, const fs::path& to) const {
    const auto& log = VelnoteLogger::processing();
    try {
        rename(from, to);
        return;
    } catch (const fs::filesystem_error& e) {
        log.error("moveItem failed, falling back to copy+remove: {}: {}", nameOf(from), e.code().message());
    }

    // A folder that turned up at `to` meanwhile is someone else's: never merged into.
    std::error_code unknown;
    if (fs::exists(fs::symlink_status(to, unknown)))
        throw fs::filesystem_error("move", from, to, std::make_error_code(std::errc::file_exists));
    copyWhole(from, to);

    // Set the source aside before removing it: a removal that stops half-way then leaves a hidden
    // leftover, not a damaged session that scans would find and the copy's rollback would orphan.
    fs::path aside;
    try {
        aside = setAside(from, ".moved");
    } catch (const fs::filesystem_error&) {
        try {
            removeAll(to);
        } catch (const fs::filesystem_error& e) {
            log.error("failed to rollback copied item at {}: {}", to.string(), e.code().message());
        }
        throw;
    }
    try {
        removeAll(aside);
    } catch (const fs::filesystem_error& e) {
        log.error("failed to remove the moved session's old copy at {}: {}", aside.string(),
                  e.code().message());
    }
}

fs::path SessionFolderActions::setAside(const fs::path& folder, std::string_view suffix) const {
    const auto aside =
        uniqueDestinationURL(folder.parent_path() / ("." + nameOf(folder) + std::string(suffix)));
    rename(folder, aside);
    return aside;
}

void SessionFolderActions::copyWhole(const fs::path& from, const fs::path& to) const {
    // Copied under a hidden name and renamed into place once checked: a copy cut short by the
    // process's end is never listed as a session beside the original. Only a copy cut short can be
    // left under that name (the source is whole), so the next copy to `to` replaces it.
    const fs::path copying = to.parent_path() / ("." + nameOf(to) + ".copying");
    std::error_code ignored;
    fs::remove_all(copying, ignored);
    if (!fs::create_directory(copying, from))
        throw fs::filesystem_error("move", from, copying, std::make_error_code(std::errc::file_exists));
    try {
        copyTree(from, copying);
        if (listTree(from) != listTree(copying)) {
            throw fs::filesystem_error("the copy differs from the original", from, to,
                                       std::make_error_code(std::errc::io_error));
        }
        rename(copying, to);
    } catch (const fs::filesystem_error&) {
        fs::remove_all(copying, ignored); // the source is whole; a partial copy would only mislead
        throw;
    }
}

void SessionFolderActions::removeMoveLeftovers() const {
    removeLeftoversIn(dependencies_.workingDir());
    const auto savedRoot = dependencies_.userDirResolver();
    AccessRelease release(savedRoot.releaseAccess);
    removeLeftoversIn(savedRoot.url);
}

// Only the saved-sessions folder: a close deletes there, and a reopened session's folder is the
// user's to fill again (media put back by hand to transcribe it anew must not go at the next start).
void SessionFolderActions::finishMediaDeletions() const {
    const auto savedRoot = dependencies_.userDirResolver();
    AccessRelease release(savedRoot.releaseAccess);
    for (const fs::path& entry : platform::listDirectory(savedRoot.url, platform::HiddenEntries::skip)) {
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(entry, error)) || queue_.isRunning(entry) ||
            !holdsMedia(entry) || !mediaMarkedDeleted(entry) ||
            SessionLock::isHeld(entry, *dependencies_.clock))
            continue;
        SessionMediaCleanup::finishMediaDeletion(entry);
    }
}

bool SessionFolderActions::allItemsAreLocal(const fs::path& item) {
    if (fs::is_directory(fs::symlink_status(item))) {
        for (auto it = fs::recursive_directory_iterator(item); it != fs::recursive_directory_iterator();
             ++it) {
            (void)it->symlink_status();
        }
    }
    return true;
}

void SessionFolderActions::rename(const fs::path& from, const fs::path& to) const {
    if (dependencies_.fileOperations.rename) {
        dependencies_.fileOperations.rename(from, to);
    } else {
        fs::rename(from, to);
    }
}

void SessionFolderActions::removeAll(const fs::path& folder) const {
    if (dependencies_.fileOperations.removeAll) {
        dependencies_.fileOperations.removeAll(folder);
    } else {
        fs::remove_all(folder);
    }
}

bool SessionFolderActions::passLock(const fs::path& sessionDir, std::string_view clearFailureMessage) const {
    std::error_code error;
    if (!fs::exists(SessionLock::fileIn(sessionDir), error))
        return true;
    if (!SessionLock::isStale(sessionDir, *dependencies_.clock))
        return false;
    try {
        SessionLock::clearStale(sessionDir, *dependencies_.clock);
    } catch (const std::exception& e) {
        VelnoteLogger::processing().error(clearFailureMessage, nameOf(sessionDir), e.what());
    }
    return true;
}

} // namespace velnote
