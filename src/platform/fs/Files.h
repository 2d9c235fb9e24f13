#pragma once

#include "platform/fs/FileDescriptor.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace velnote::platform {

// Everything the application writes is the user's own (recordings, transcripts, summaries,
// settings): files are made 0600 and folders 0700 unless a caller asks otherwise.
struct AtomicWriteOptions {
    mode_t mode = 0600; // permissions of the new file, exactly (the umask is not applied)
    // Test seam: called after the temporary file is written and synced, just
    // before it replaces the target. Throwing here aborts the write.
    std::function<void(const std::filesystem::path& temporary)> beforeRename;
    // Disk space allocated past the file's end (not part of its size), best effort, so that a
    // file that must be rewritten after the disk has filled up can be, in place
    // (OpenFolder::overwriteInPlace).
    std::size_t room = 0;
};

// Writes `bytes` to a temporary file beside `path` (".<name>.tmp-XXXXXX"), syncs
// it and renames it over `path`, so readers see either the old file or the whole
// new one. The folder must exist. Throws std::system_error; the temporary file
// is removed on failure. Afterwards, temporary files in the folder that writes
// which died before their rename left behind are removed (a write in progress
// holds a lock on its own): by the process's first write into the folder, and by
// later ones until a sweep finds none left to judge (one too new, or locked).
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options = {});

// Whether `name` is one these writes give their temporary files, ".<name>.tmp-XXXXXX": such a file
// is nobody's content, and one in a folder nothing writes into any more was left by a write that died.
bool isWriteTemporaryName(std::string_view name);

// A file written piece by piece, for contents too large to hold in memory: the pieces go to a
// temporary file beside `path`, named and locked as writeFileAtomically's, and commit() syncs it
// and renames it over `path`. Dropped before commit(), or when commit() fails, the temporary file
// is removed and `path` is untouched. The folder must exist. Throws std::system_error.
class AtomicFileWriter {
  public:
    explicit AtomicFileWriter(std::filesystem::path path, mode_t mode = 0600);
    // The file `name` of the open folder `folder` (a descriptor this writer duplicates and keeps),
    // written and renamed relative to it only: a link swapped in for the folder's path meanwhile
    // takes nothing elsewhere. `shownAs` names the file in errors.
    AtomicFileWriter(int folder, std::string name, const std::filesystem::path& shownAs, mode_t mode = 0600);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(std::string_view bytes);
    // Appends everything left to read from the file `from` (named `fromShown` in errors).
    void copyFrom(int from, const std::filesystem::path& fromShown);
    // Allocates the disk space of `bytes` from the file's start without changing its size; a
    // file system that cannot is left as it is.
    void allocate(std::size_t bytes);
    // `beforeRename`: as AtomicWriteOptions::beforeRename. Once only.
    void commit(const std::function<void(const std::filesystem::path& temporary)>& beforeRename = {});
    // As commit(), but never over anything at the path (a link included): EEXIST, and the
    // temporary file removed, when the name is taken by then.
    void commitAsNew();

    const std::filesystem::path& temporaryPath() const { return temporary_; }

  private:
    void createTemporary(mode_t mode);
    // Syncs the temporary file, gives it the name with `rename` and syncs the folder.
    void finish(const std::function<void()>& rename);

    FileDescriptor folder_;
    std::string name_;
    std::string temporaryName_;
    std::filesystem::path path_;
    std::filesystem::path temporary_;
    FileDescriptor fd_;
    bool committed_ = false;
};

// The application's error for a symbolic link in the place of something of its own that it reads,
// writes, moves or deletes: one planted there would take the work to a file or folder elsewhere.
// A std::system_error with ELOOP naming the path.
class SymbolicLinkError : public std::system_error {
  public:
    explicit SymbolicLinkError(const std::filesystem::path& path);
};

// Whether `error` says the disk took no more: no space left, the quota spent, or the file-size limit.
bool isOutOfSpace(const std::error_code& error);
// Whether `error` says no file could be opened for want of descriptors (the process's limit or the
// system's): no fault of the file, and gone once descriptors are closed.
bool isOutOfDescriptors(const std::error_code& error);

// Whether `path` itself (its last component) is a symbolic link; false when it is missing.
bool isSymbolicLink(const std::filesystem::path& path);
// Whether anything is at `path`, a dangling symbolic link included.
bool entryExists(const std::filesystem::path& path);
// Throws SymbolicLinkError when `path` itself is a symbolic link; a missing path passes.
void refuseSymbolicLink(const std::filesystem::path& path);

// Whether a read goes through a symbolic link in the file's place. Settings and models may be
// linked by the user; a session's own files never are.
enum class Links { follow, refuse };

// Writes all of `bytes` to `file` (a short write goes on where it stopped) and closes it, so that a
// failed close is reported too. Throws std::system_error naming `shownAs`.
void writeAndClose(FileDescriptor file, std::string_view bytes, const std::filesystem::path& shownAs);
// Appends `bytes` (for example one JSON line with its "\n") in a single write; one refused part way
// (a full disk) is taken back before it throws.
// Creates the file when missing (mode 0600). Throws std::system_error, also at once for anything
// but a regular file in its place (as openRegularFile: a FIFO would stall or swallow the bytes, a
// symbolic link would take them elsewhere).
void appendToFile(const std::filesystem::path& path, std::string_view bytes);
// Appends whole lines (`lines` ends with its "\n") as appendToFile does; when the file ends in a
// line without its line feed, a write that died part way, one is written first, so the new lines
// never run into the broken one and stay readable. A write refused part way (a full disk) is taken
// back before it throws. Throws std::system_error.
void appendLines(const std::filesystem::path& path, std::string_view lines);

// `path` open for reading. Anything but a regular file (a FIFO, a device, a folder) throws
// std::system_error with EINVAL without waiting for a writer; a missing file ENOENT.
FileDescriptor openRegularFile(const std::filesystem::path& path);
// The same with open(2)'s access `flags` (O_WRONLY or O_RDWR, O_APPEND, O_CREAT ...) and the
// `mode` of a file it creates, or of one it truncates whatever mode that had; a FIFO with no reader
// gives ENXIO instead of a wait, and a symbolic link in the file's place ELOOP (a write never goes
// through one).
FileDescriptor openRegularFile(const std::filesystem::path& path, int flags, unsigned mode);

// openRegularFile for the entry `name` of the open folder `folder`, never through a symbolic link
// in its place, for reading too (SymbolicLinkError). `shownAs` names the file in errors.
FileDescriptor openRegularFileAt(int folder, const std::string& name, int flags, unsigned mode,
                                 const std::filesystem::path& shownAs);

// The rest of the open file `fd` as bytes; more than `maxBytes` throws std::system_error with EFBIG.
// `shownAs` names the file in errors.
std::string readOpenFile(int fd, const std::filesystem::path& shownAs, std::size_t maxBytes);

// Copies the rest of the open file `from` to the open file `to`. Throws std::system_error.
void copyOpenFile(int from, const std::filesystem::path& fromShown, int to,
                  const std::filesystem::path& toShown);

// Whole file as bytes. Throws std::system_error (ENOENT when missing, EINVAL when not a regular
// file, as openRegularFile).
std::string readFile(const std::filesystem::path& path);
// std::nullopt when the file is missing, unreadable or not a regular file.
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path);
// Whole file as bytes for the small records a damaged or planted entry must not stall or swamp:
// anything but a regular file (a FIFO, a device, a folder) throws std::system_error with
// EINVAL, more than `maxBytes` with EFBIG (refused from its size before a byte is read when the
// file says so), a missing file with ENOENT, and with Links::refuse a
// symbolic link in its place SymbolicLinkError. `maxBytes` may be std::string::npos where every
// byte counts and only a stall must be kept out.
std::string readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                            Links links = Links::follow);

// readRegularFile's bytes and the modification time of the file they were read from, both from the
// one open file: a writer that replaces the file meanwhile changes neither. Throws as
// readRegularFile.
struct TimedContents {
    std::string bytes;
    std::chrono::system_clock::time_point modified;
};
TimedContents readRegularFileWithTime(const std::filesystem::path& path, std::size_t maxBytes,
                                      Links links = Links::follow);

// Copies the regular file `from` (never through a symbolic link in its place) to `to`, a file this
// call creates with `mode` (EEXIST when anything, a link included, is there already). Written as
// AtomicFileWriter writes and given its name only once whole and synced (never over one that
// turned up meanwhile): a copy cut short is removed, or, when the process ended, left under the
// hidden temporary name for the folder's next sweep. Throws std::system_error, SymbolicLinkError
// for a link at `from`.
void copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to, mode_t mode = 0600);

// The whole lines, with their line breaks, at the start of a file that may be too large to hold:
// all of it when it is at most `limit` bytes, else the lines that end within the first `limit`
// bytes and `cut` set. Reads no more than a block past the limit. Regular files only, throwing
// like readRegularFile (a FIFO in place of the file must not stall its reader; with Links::refuse a
// symbolic link in its place is SymbolicLinkError, checked by the open itself).
struct LeadingLines {
    std::string text;
    bool cut = false;
};
LeadingLines readLeadingLines(const std::filesystem::path& path, std::size_t limit,
                              Links links = Links::follow);
// The same from the start of the open regular file `file`; `shownAs` names it in errors.
LeadingLines readLeadingLines(const FileDescriptor& file, const std::filesystem::path& shownAs,
                              std::size_t limit);

enum class HiddenEntries { include, skip };

// The entries of a folder in the file system's own order (not sorted), without
// "." and "..". Hidden entries start with ".". Empty when the folder is missing.
std::vector<std::filesystem::path> listDirectory(const std::filesystem::path& folder,
                                                 HiddenEntries hidden = HiddenEntries::include);
// The same for callers that must tell an empty folder from one they could not
// read: a folder that cannot be opened (a missing one included) or read to the
// end sets `error` and gives an empty list; a listing that succeeds clears it.
std::vector<std::filesystem::path> listDirectory(const std::filesystem::path& folder, HiddenEntries hidden,
                                                 std::error_code& error);

using FileTime = std::chrono::system_clock::time_point;

// Birth time where the file system records one, else the modification time;
// std::nullopt when the path cannot be examined.
std::optional<FileTime> creationDate(const std::filesystem::path& path);
std::optional<FileTime> modificationDate(const std::filesystem::path& path);

// The size and modification time of `path` itself (a symbolic link's own, not its target's): what
// tells whether a file changed since it was last looked at. std::nullopt when it is missing.
struct FileStamp {
    std::uintmax_t size = 0;
    FileTime modified;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> fileStamp(const std::filesystem::path& path);

// Creates the folder and its parents; each folder it creates is 0700 whatever the
// umask, and existing ones keep their mode. Throws std::filesystem::filesystem_error.
void createDirectories(const std::filesystem::path& folder);

} // namespace velnote::platform
