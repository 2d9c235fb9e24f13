#pragma once

#include "platform/fs/FileDescriptor.h"
#include "platform/fs/Files.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace velnote::platform {

// A folder opened once and then listed, read and changed relative to its descriptor, never through
// its path again, and with no symbolic link followed inside: a folder or an entry swapped for a
// link after it was opened cannot lead a read, a write or a deletion out of it. Its path only names
// it in errors and for code that takes paths. Not thread-safe (listings share the descriptor's
// position).
class OpenFolder {
  public:
    // How deeply removeAll descends; deeper trees are left with ENAMETOOLONG.
    static constexpr std::size_t kMaxRemovalDepth = 64;

    // Takes a descriptor opened on a folder; `path` names it.
    explicit OpenFolder(FileDescriptor folder, std::filesystem::path path = {});

    // The folder at `path`, whose last component must not be a symbolic link (ENOTDIR or ELOOP)
    // and must be a folder (ENOTDIR). Sets `error` and gives std::nullopt when it cannot be opened.
    static std::optional<OpenFolder> open(const std::filesystem::path& path, std::error_code& error);
    // The sub-folder `name` of this one, on the same terms.
    std::optional<OpenFolder> openFolder(const std::string& name, std::error_code& error) const;

    // The same, throwing: SymbolicLinkError for a link in the folder's place, else
    // std::filesystem::filesystem_error (ENOENT when missing, ENOTDIR for a file).
    static OpenFolder require(const std::filesystem::path& path);
    OpenFolder requireFolder(const std::string& name) const;
    // The sub-folder `name`, made (0700) when missing. Throws as requireFolder, or
    // std::filesystem::filesystem_error when it cannot be made.
    OpenFolder createFolder(const std::string& name) const;

    const std::filesystem::path& path() const { return path_; }
    // The path of the entry `name`, for messages and for code that takes paths.
    std::filesystem::path pathOf(const std::string& name) const { return path_ / name; }

    // Whether the entry `name` exists (a link itself counts, never followed).
    bool contains(const std::string& name) const;
    // Whether the entry `name` is a symbolic link.
    bool isLink(const std::string& name) const;

    // The regular file `name` opened with open(2)'s `flags` and `mode`, as openRegularFileAt:
    // never through a symbolic link in its place (SymbolicLinkError).
    FileDescriptor openFile(const std::string& name, int flags, unsigned mode) const;
    // The whole regular file `name` (at most `maxBytes`, else EFBIG). Throws as openFile.
    std::string readFile(const std::string& name, std::size_t maxBytes = std::string::npos) const;
    // writeFileAtomically for the file `name`, the temporary file and the rename both in this folder.
    // A symbolic link in the file's place is refused (SymbolicLinkError); one that takes it while
    // the file is written is replaced by the file, never followed.
    void writeFileAtomically(const std::string& name, std::string_view bytes,
                             const AtomicWriteOptions& options = {}) const;
    // Writes `bytes` over the regular file `name` (never through a link) from its start, within
    // the disk space the file holds already (AtomicWriteOptions::room), so it works on a full disk;
    // a shorter text is followed by spaces up to the file's old size. Not atomic: only for a text
    // that must reach the disk after writeFileAtomically found it full, in a format where trailing
    // spaces mean nothing. Throws std::system_error (ENOSPC when the file's space cannot hold it).
    void overwriteInPlace(const std::string& name, std::string_view bytes) const;
    // Copies the regular file `name` (never through a link) to `newName` in `target`, a file this
    // call creates with `mode` (EEXIST when anything is there already), synced to disk with its
    // folder before this returns. Written as AtomicFileWriter writes, and given its name only
    // once whole (never over one that turned up meanwhile): a copy cut short is removed, or, when
    // the process ended, left under the hidden temporary name for the folder's next sweep.
    void copyToNewFile(const std::string& name, const OpenFolder& target, const std::string& newName,
                       mode_t mode = 0600) const;
    // Renames the entry `from` to `to` (replacing what is there, a link itself, never its target).
    // Throws std::filesystem::filesystem_error.
    void rename(const std::string& from, const std::string& to) const;

    // Throws unless `path` still leads to this very folder: SymbolicLinkError when a link took its
    // place, std::system_error with ENOENT when the folder was moved, removed or replaced.
    void requireAt(const std::filesystem::path& path) const;

    // The names of the entries in the file system's order, without "." and ".."; hidden ones
    // start with ".". Sets `error` (and gives none) when the folder cannot be read to the end.
    std::vector<std::string> entryNames(HiddenEntries hidden, std::error_code& error) const;

    // Removes the entry `name`: a file or a link itself, a folder with everything in it, never
    // following a link. Stops at the first failure and sets `error`: ENOENT when `name` itself
    // is missing (entries inside that vanish meanwhile are no error), EINVAL for a name that is no
    // entry's ("", ".", "..", or one holding a "/").
    void removeAll(const std::string& name, std::error_code& error) const;
    // Removes the entry `name` unless it is a folder (EISDIR); ENOENT when it is missing.
    void removeFile(const std::string& name, std::error_code& error) const;
    // For calls relative to the folder that this class does not offer.
    int descriptor() const { return fd_.get(); }
    // Removes the sub-folder `name` when it is empty (ENOTEMPTY otherwise).
    void removeEmptyFolder(const std::string& name, std::error_code& error) const;

  private:
    void removeAll(const std::string& name, std::size_t depth, std::error_code& error) const;

    FileDescriptor fd_;
    std::filesystem::path path_;
};

} // namespace velnote::platform
