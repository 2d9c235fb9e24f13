#pragma once

// The user's actions that move or remove a session folder: closing it into the saved-sessions
// folder (optionally without its media), reopening a saved one into the working folder, and
// deleting one. None touches a session the queue is processing or a recording writes (which holds
// no lock, and opens its chunks by path); closing and deleting also leave a folder alone whose
// "session.lock" is held by a live owner. A session folder that is a symbolic link is refused by
// all three, never followed nor removed. Closing and deleting report failures only to the log
// ("processing" category); reopening throws them.
//
// The file work runs synchronously on the caller's thread, the queue's executor.

#include "platform/concurrency/Clock.h"
#include "processing/queue/SessionQueueAccess.h"
#include "session/folder/SessionDirectoryResolver.h"

#include <filesystem>
#include <functional>

namespace velnote {

// What closing a session does with its recordings and unreferenced screenshots.
enum class SessionMedia { keep, remove };

class SessionFolderActions {
  public:
    // Seams for the file operations a test needs to make fail; empty means the real one.
    struct FileOperations {
        // Renames in one step (std::filesystem::rename); throws std::filesystem::filesystem_error.
        std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
        // Removes a folder with its content; throws std::filesystem::filesystem_error.
        std::function<void(const std::filesystem::path& folder)> removeAll;
    };

    struct Dependencies {
        // The working folder; empty = SessionDirectoryResolver::resolveWorkingDir().
        std::function<std::filesystem::path()> workingDir;
        // The saved-sessions folder; empty = SessionDirectoryResolver::resolveUserDir().
        std::function<ResolvedDirectory()> userDirResolver;
        const platform::Clock* clock = nullptr; // judges lock staleness; nullptr = the system clock
        FileOperations fileOperations;
    };

    SessionFolderActions(SessionQueueAccess queue, Dependencies dependencies);

    // Moves the folder into the saved-sessions folder under a free name ("-1", "-2", ... on a
    // clash), then, when asked (SessionMedia::remove), records "mediaFilesDeleted" and deletes its
    // media, in that order, so that a process ended in between never leaves the flag false with the
    // media gone (finishMediaDeletions deletes the rest at the next start). Drops the folder from
    // the pending list even when the move is then blocked by a live lock. False (nothing moved)
    // while the session runs or is recorded, a live lock holds it or the folder is a symbolic link.
    bool closeSession(const std::filesystem::path& sessionDir, SessionMedia media);

    // Moves a saved session back into the working folder under a free name. Throws DomainError
    // ("Velnote", 1) when the folder does not exist, ("Velnote", 2) when not all of it is on this
    // computer, platform::SymbolicLinkError when it is a symbolic link, and
    // std::filesystem::filesystem_error when the move fails.
    void openSavedSession(const std::filesystem::path& sessionDir);

    // Removes the folder for good, first renamed to the hidden ".<name>.deleting" so that a removal
    // cut short leaves no partial session (removeMoveLeftovers finishes it at the next start); false
    // (nothing deleted) while the session runs, a live lock holds it or the folder is a symbolic link.
    bool deleteSession(const std::filesystem::path& sessionDir);

    // `wanted` when nothing exists there, else the first free "<stem>-<n><extension>", n from 1.
    static std::filesystem::path uniqueDestinationURL(const std::filesystem::path& wanted);

    // Moves a folder, across file systems too: a rename, else a copy that is checked against the
    // source (same entries, types, sizes and link targets), made under a hidden name and renamed
    // into place, before the source goes. The source is first renamed aside inside its own folder,
    // so that a removal failing half-way never leaves a partial session where the original was
    // (nor does a copy cut short leave one at the destination): when that rename fails the copy is
    // removed again and the source stays whole; when only the removal of the set-aside leftover
    // fails the move has happened and the leftover (a hidden folder) is logged. Throws
    // std::filesystem::filesystem_error; after a throw the source is complete.
    void moveDirectory(const std::filesystem::path& from, const std::filesystem::path& to) const;

    // Removes what moves and deletions ended by the process's end left in the working and
    // saved-sessions folders: a source set aside once its copy was whole (".<name>.moved", which can
    // hold gigabytes of audio), a copy cut short (".<name>.copying") and a deleted session set aside
    // (".<name>.deleting"); links are left alone. Only while no move runs: on the queue's executor,
    // before any action.
    void removeMoveLeftovers() const;

    // Finishes the media deletions that closes left undone in the saved-sessions folder (the
    // process ended, or a file could not be removed, after "mediaFilesDeleted" was
    // recorded): SessionMediaCleanup::finishMediaDeletion for each session folder that still holds
    // media and whose flag is set. A session that runs, that a live owner's lock holds, whose
    // "session.json" cannot be read or whose flag is not set is left alone, as are links. Only while
    // no action runs: on the queue's executor, before any action.
    void finishMediaDeletions() const;

    // Whether the item and everything below it is on this computer. Linux has no cloud-only
    // files, so this is true whenever the tree can be read; a read failure is thrown.
    static bool allItemsAreLocal(const std::filesystem::path& item);

  private:
    // Renames `folder` to a free hidden name in its own folder, ".<name><suffix>", and returns it.
    std::filesystem::path setAside(const std::filesystem::path& folder, std::string_view suffix) const;
    // Copies `from` to `to` (not there yet) whole and checked, or throws and leaves nothing at `to`.
    void copyWhole(const std::filesystem::path& from, const std::filesystem::path& to) const;
    void rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
    void removeAll(const std::filesystem::path& folder) const;
    // False when the folder's lock is held by a live owner; clears a stale one (failures logged
    // with `clearFailureMessage`).
    bool passLock(const std::filesystem::path& sessionDir, std::string_view clearFailureMessage) const;

    SessionQueueAccess queue_;
    Dependencies dependencies_;
};

} // namespace velnote
