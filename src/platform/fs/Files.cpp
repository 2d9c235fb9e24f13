#include "platform/fs/Files.h"

#include "platform/concurrency/Clock.h"
#include "platform/fs/FileDescriptor.h"
#include "platform/fs/OpenFolder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace velnote::platform {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void throwErrno(const std::string& what, const fs::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("write", path);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

constexpr std::string_view kTemporaryMarker = ".tmp-";
constexpr std::size_t kTemporarySuffixLength = 6; // mkstemp's "XXXXXX"
// A live write locks its temporary file just after creating it; in that instant the file is
// unlocked but new. Anything this much older than a fresh write and unlocked is left by a
// write that died.
constexpr std::chrono::seconds kStaleTemporaryAge(5);

// A date beyond the clock's years (a file touched to 2300) is the clock's first or last second.
FileTime fromTimespec(int64_t seconds, uint32_t nanoseconds) {
    const std::chrono::sys_seconds whole{std::chrono::seconds(seconds)};
    const FileTime clamped = clampedWallTime(whole);
    if (std::chrono::floor<std::chrono::seconds>(clamped) != whole)
        return clamped;
    return clamped +
           std::min<FileTime::duration>(std::chrono::nanoseconds(nanoseconds), FileTime::max() - clamped);
}

FileTime modifiedAt(const struct stat& st) {
    return fromTimespec(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
}

// Best effort: what cannot be examined, locked or removed stays. `now` is the modification time
// of the file just written, so the file system's clock is compared with itself. True when the
// folder was read and no temporary file is left in it (none too new to judge, none locked by a
// write in progress).
// The folder's names are read as they are, without a path made for each: a session folder holds
// hundreds of chunks.
bool removeStaleTemporaries(const OpenFolder& folder, FileTime now) {
    std::error_code error;
    bool clean = true;
    for (const std::string& name : folder.entryNames(HiddenEntries::include, error)) {
        if (!isWriteTemporaryName(name))
            continue;
        FileDescriptor file(
            ::openat(folder.descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue; // gone meanwhile, or no write's (a link or a folder so named)
        if (modifiedAt(st) > now - kStaleTemporaryAge || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            clean = false;
            continue;
        }
        std::error_code removal;
        folder.removeFile(name, removal);
        clean = clean && (!removal || removal == std::errc::no_such_file_or_directory);
    }
    return clean && !error;
}

// A folder as the file system knows it. The birth time tells a folder made anew from a removed
// one that had the same inode.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t bornSeconds = 0;
    std::uint32_t bornNanoseconds = 0;
    auto operator<=>(const FolderIdentity&) const = default;
};

// std::nullopt where the file system records no birth time.
std::optional<FolderIdentity> identityOf(int folder) {
    struct statx st {};
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0 ||
        (st.stx_mask & STATX_BTIME) == 0)
        return std::nullopt;
    return FolderIdentity{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, st.stx_btime.tv_sec,
                          st.stx_btime.tv_nsec};
}

// The folders this process found free of leftovers. Only a process that dies leaves a temporary
// file behind (a write that fails removes its own), so such a folder need not be listed again: a
// speech cache or a long recording's screenshots hold tens of thousands of files, and listing them
// at every write would make each write cost as much as the folder is large. Forgotten all at once when
// many, so that weeks of sessions do not pile up here; those folders are then swept once more.
class SweptFolders {
  public:
    bool contains(const FolderIdentity& folder) {
        std::lock_guard lock(mutex_);
        return folders_.contains(folder);
    }
    void add(const FolderIdentity& folder) {
        std::lock_guard lock(mutex_);
        if (folders_.size() >= kMaxFolders)
            folders_.clear();
        folders_.insert(folder);
    }

  private:
    static constexpr std::size_t kMaxFolders = 4096;
    std::mutex mutex_;
    std::set<FolderIdentity> folders_;
};

// Never destroyed: a write on a thread still winding down at exit may reach it.
SweptFolders& sweptFolders() {
    static auto* folders = new SweptFolders;
    return *folders;
}

// Syncs the folder (best effort: the rename itself is done) and sweeps it unless this process
// found it free of leftovers before.
void finishFolder(int folder, FileTime now) {
    ::fsync(folder);
    const std::optional<FolderIdentity> identity = identityOf(folder);
    if (identity && sweptFolders().contains(*identity))
        return;
    FileDescriptor copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (copy.get() >= 0 && removeStaleTemporaries(OpenFolder(std::move(copy)), now) && identity)
        sweptFolders().add(*identity);
}

// mkstemp's six characters, for a name made relative to a folder descriptor.
std::string randomSuffix() {
    static constexpr std::string_view letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    std::string suffix(kTemporarySuffixLength, 'X');
    for (char& c : suffix)
        c = letters[pick(generator)];
    return suffix;
}

// ".<name>.tmp-XXXXXX", with as much of `name` as the longest name a folder takes leaves room for,
// so that a file whose own name is near that limit is still written. The cut may split a
// character: the file system takes any bytes, and the name lives only until the rename.
std::string temporaryNameFor(std::string_view name) {
    const std::size_t room = NAME_MAX - 1 - kTemporaryMarker.size() - kTemporarySuffixLength;
    return "." + std::string(name.substr(0, room)) + std::string(kTemporaryMarker) + randomSuffix();
}

// Whether chmod's `error` says the file system keeps no Unix permissions: FAT, exFAT and many network
// and FUSE file systems lack the call or refuse it, also for a file just made there (whose owner
// they may show as the mount's).
bool keepsNoModes(int error) {
    return error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

// The rename of a file system that can neither rename only onto a free name nor link one (FAT,
// exFAT, many FUSE file systems): the name is checked free just before, so only a file made in
// that instant could be replaced.
void renameOntoFreeName(int folder, const std::string& from, const std::string& to, const fs::path& shownAs) {
    struct stat st {};
    if (::fstatat(folder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        errno = EEXIST;
    else if (errno == ENOENT && ::renameat(folder, from.c_str(), folder, to.c_str()) == 0)
        return;
    throwErrno("rename onto", shownAs);
}

std::optional<struct statx> statxOf(const fs::path& path, unsigned mask) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, mask, &st) != 0)
        return std::nullopt;
    return st;
}

} // namespace

bool isWriteTemporaryName(std::string_view name) {
    const std::size_t marker = name.rfind(kTemporaryMarker);
    return name.size() > 1 && name.front() == '.' && marker != std::string_view::npos && marker > 1 &&
           name.size() - marker == kTemporaryMarker.size() + kTemporarySuffixLength;
}

AtomicFileWriter::AtomicFileWriter(fs::path path, mode_t mode) : path_(std::move(path)) {
    const fs::path folder = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
    folder_ = FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_.get() < 0)
        throwErrno("create temporary file for", path_);
    name_ = path_.filename().string();
    createTemporary(mode);
}

AtomicFileWriter::AtomicFileWriter(int folder, std::string name, const fs::path& shownAs, mode_t mode)
    : folder_(::fcntl(folder, F_DUPFD_CLOEXEC, 0)), name_(std::move(name)), path_(shownAs) {
    if (folder_.get() < 0)
        throwErrno("create temporary file for", path_);
    createTemporary(mode);
}

void AtomicFileWriter::createTemporary(mode_t mode) {
    const fs::path folder = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
    for (int attempt = 0; fd_.get() < 0; ++attempt) {
        temporaryName_ = temporaryNameFor(name_);
        fd_ = FileDescriptor(::openat(folder_.get(), temporaryName_.c_str(),
                                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd_.get() < 0 && (errno != EEXIST || attempt >= 100))
            throwErrno("create temporary file for", path_);
    }
    temporary_ = folder / temporaryName_;
    // Held until the rename, so that no other write's sweep takes this file for a leftover.
    // Best effort: where the file system has no locks, the sweep's age rule still holds.
    ::flock(fd_.get(), LOCK_EX);
    if (::fchmod(fd_.get(), mode) != 0 && !keepsNoModes(errno)) {
        const int error = errno;
        ::unlinkat(folder_.get(), temporaryName_.c_str(), 0);
        throw std::system_error(error, std::generic_category(), "chmod " + temporary_.string());
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    if (!committed_)
        ::unlinkat(folder_.get(), temporaryName_.c_str(), 0);
}

void AtomicFileWriter::write(std::string_view bytes) {
    writeAll(fd_.get(), bytes, temporary_);
}

void AtomicFileWriter::allocate(std::size_t bytes) {
    (void)::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
}

void AtomicFileWriter::copyFrom(int from, const fs::path& fromShown) {
    copyOpenFile(from, fromShown, fd_.get(), temporary_);
}

void AtomicFileWriter::commit(const std::function<void(const fs::path& temporary)>& beforeRename) {
    finish([&] {
        if (beforeRename)
            beforeRename(temporary_);
        if (::renameat(folder_.get(), temporaryName_.c_str(), folder_.get(), name_.c_str()) != 0)
            throwErrno("rename onto", path_);
    });
}

void AtomicFileWriter::commitAsNew() {
    finish([&] {
        if (::renameat2(folder_.get(), temporaryName_.c_str(), folder_.get(), name_.c_str(),
                        RENAME_NOREPLACE) == 0)
            return;
        if (errno != EINVAL && errno != ENOSYS)
            throwErrno("rename onto", path_);
        // A file system that cannot rename so still links a name only where none is.
        if (::linkat(folder_.get(), temporaryName_.c_str(), folder_.get(), name_.c_str(), 0) == 0) {
            ::unlinkat(folder_.get(), temporaryName_.c_str(), 0);
            return;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
            throwErrno("link", path_);
        renameOntoFreeName(folder_.get(), temporaryName_, name_, path_);
    });
}

void AtomicFileWriter::finish(const std::function<void()>& rename) {
    struct stat written {};
    if (::fsync(fd_.get()) != 0 || ::fstat(fd_.get(), &written) != 0)
        throwErrno("fsync", temporary_);
    rename();
    committed_ = true;
    // The data is synced: a late close failure cannot lose it.
    fd_.close();
    finishFolder(folder_.get(), modifiedAt(written));
}

void writeFileAtomically(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& options) {
    AtomicFileWriter writer(path, options.mode);
    writer.write(bytes);
    if (options.room > 0)
        writer.allocate(bytes.size() + options.room);
    writer.commit(options.beforeRename);
}

SymbolicLinkError::SymbolicLinkError(const fs::path& path)
    : std::system_error(std::make_error_code(std::errc::too_many_symbolic_link_levels),
                        path.string() + ": a symbolic link, not followed") {}

bool isOutOfSpace(const std::error_code& error) {
    if (error.category() != std::generic_category() && error.category() != std::system_category())
        return false;
    return error.value() == ENOSPC || error.value() == EDQUOT || error.value() == EFBIG;
}

bool isOutOfDescriptors(const std::error_code& error) {
    if (error.category() != std::generic_category() && error.category() != std::system_category())
        return false;
    return error.value() == EMFILE || error.value() == ENFILE;
}

bool isSymbolicLink(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

void refuseSymbolicLink(const fs::path& path) {
    if (isSymbolicLink(path))
        throw SymbolicLinkError(path);
}

void writeAndClose(FileDescriptor file, std::string_view bytes, const fs::path& shownAs) {
    writeAll(file.get(), bytes, shownAs);
    if (file.close() != 0)
        throwErrno("close", shownAs);
}

namespace {

// Appends `bytes` to the file `fd`, `size` bytes long before. A write the disk refused part way is
// taken back, so no torn text (a character cut in two among it) stays for the next append to follow.
void appendAndClose(FileDescriptor fd, off_t size, std::string_view bytes, const fs::path& path) {
    try {
        writeAll(fd.get(), bytes, path);
    } catch (const std::system_error&) {
        [[maybe_unused]] const int undone = ::ftruncate(fd.get(), size);
        throw;
    }
    if (fd.close() != 0)
        throwErrno("close", path);
}

off_t sizeOf(const FileDescriptor& fd, const fs::path& path) {
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throwErrno("stat", path);
    return status.st_size;
}

} // namespace

void appendToFile(const fs::path& path, std::string_view bytes) {
    FileDescriptor fd = openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    const off_t size = sizeOf(fd, path);
    appendAndClose(std::move(fd), size, bytes, path);
}

void appendLines(const fs::path& path, std::string_view lines) {
    FileDescriptor fd = openRegularFile(path, O_RDWR | O_APPEND | O_CREAT, 0600);
    const off_t size = sizeOf(fd, path);
    char last = '\n';
    if (size > 0 && ::pread(fd.get(), &last, 1, size - 1) != 1)
        throwErrno("read the end of", path);
    // Where taking a refused write back fails too, the next append still starts a line of its own.
    appendAndClose(std::move(fd), size, last != '\n' ? "\n" + std::string(lines) : std::string(lines), path);
}

// Non-blocking, so that opening a FIFO returns at once instead of waiting for its other end;
// anything but a regular file is refused before a byte moves. (Regular files ignore the flag.)
// A write never follows a symbolic link in the file's place (ELOOP): one planted there would
// have the bytes change a file outside.
namespace {

// openRegularFile relative to `folder` (AT_FDCWD for a path), keeping the file's status.
FileDescriptor openRegularAt(int folder, const char* name, const fs::path& shownAs, int flags, unsigned mode,
                             struct stat& st) {
    FileDescriptor fd(::openat(folder, name, flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (fd.get() < 0) {
        struct stat link {};
        if (errno == ELOOP && (flags & O_NOFOLLOW) != 0 &&
            ::fstatat(folder, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
            throw SymbolicLinkError(shownAs);
        throwErrno("open", shownAs);
    }
    if (::fstat(fd.get(), &st) != 0)
        throwErrno("stat", shownAs);
    if (!S_ISREG(st.st_mode)) {
        const char* use = (flags & O_ACCMODE) == O_RDONLY ? "read " : "write ";
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                use + shownAs.string() + ": not a regular file");
    }
    // A file written anew takes the asked mode whatever an earlier one left there. Where chmod is
    // refused, only a file of one's own is written: someone else's could be read under its old mode.
    if ((flags & O_TRUNC) != 0 && (st.st_mode & 07777) != mode && ::fchmod(fd.get(), mode) != 0 &&
        !(keepsNoModes(errno) && st.st_uid == ::geteuid()))
        throwErrno("chmod", shownAs);
    return fd;
}

// openRegularFile, keeping the file's status.
FileDescriptor openRegular(const fs::path& path, int flags, unsigned mode, struct stat& st) {
    if ((flags & O_ACCMODE) != O_RDONLY)
        flags |= O_NOFOLLOW;
    return openRegularAt(AT_FDCWD, path.c_str(), path, flags, mode, st);
}

} // namespace

FileDescriptor openRegularFile(const fs::path& path, int flags, unsigned mode) {
    struct stat st {};
    return openRegular(path, flags, mode, st);
}

FileDescriptor openRegularFile(const fs::path& path) {
    return openRegularFile(path, O_RDONLY, 0);
}

FileDescriptor openRegularFileAt(int folder, const std::string& name, int flags, unsigned mode,
                                 const fs::path& shownAs) {
    struct stat st {};
    return openRegularAt(folder, name.c_str(), shownAs, flags | O_NOFOLLOW, mode, st);
}

namespace {

// The bytes `fd` yields up to its end, or until more than `limit` are in.
std::string readUpTo(int fd, const fs::path& path, std::size_t limit) {
    std::string out;
    char buffer[65536];
    while (out.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("read", path);
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

std::string readUpTo(const fs::path& path, std::size_t limit) {
    const FileDescriptor fd = openRegularFile(path);
    return readUpTo(fd.get(), path, limit);
}

} // namespace

std::string readFile(const fs::path& path) {
    return readUpTo(path, std::string::npos);
}

namespace {

void requireAtMost(std::uintmax_t bytes, std::size_t maxBytes, const fs::path& path) {
    if (bytes > maxBytes) {
        throw std::system_error(std::make_error_code(std::errc::file_too_large),
                                "read " + path.string() + ": more than " + std::to_string(maxBytes) +
                                    " bytes");
    }
}

} // namespace

std::string readOpenFile(int fd, const fs::path& shownAs, std::size_t maxBytes) {
    std::string bytes = readUpTo(fd, shownAs, maxBytes);
    requireAtMost(bytes.size(), maxBytes, shownAs);
    return bytes;
}

TimedContents readRegularFileWithTime(const fs::path& path, std::size_t maxBytes, Links links) {
    struct stat st {};
    const FileDescriptor fd = openRegular(path, O_RDONLY | (links == Links::refuse ? O_NOFOLLOW : 0), 0, st);
    requireAtMost(static_cast<std::uintmax_t>(st.st_size), maxBytes, path); // too large before a byte is read
    TimedContents contents{readUpTo(fd.get(), path, maxBytes), modifiedAt(st)};
    requireAtMost(contents.bytes.size(), maxBytes, path);
    return contents;
}

std::string readRegularFile(const fs::path& path, std::size_t maxBytes, Links links) {
    return readRegularFileWithTime(path, maxBytes, links).bytes;
}

void copyOpenFile(int from, const fs::path& fromShown, int to, const fs::path& toShown) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throwErrno("read", fromShown);
        if (n == 0)
            return;
        writeAll(to, std::string_view(buffer, static_cast<size_t>(n)), toShown);
    }
}

void copyToNewFile(const fs::path& from, const fs::path& to, mode_t mode) {
    struct stat st {};
    const FileDescriptor source = openRegular(from, O_RDONLY | O_NOFOLLOW, 0, st);
    if (entryExists(to)) // taken already: fail before copying anything
        throw std::system_error(std::make_error_code(std::errc::file_exists), "copy onto " + to.string());
    AtomicFileWriter copy(to, mode);
    copy.copyFrom(source.get(), from);
    copy.commitAsNew();
}

LeadingLines readLeadingLines(const fs::path& path, std::size_t limit, Links links) {
    struct stat st {};
    const FileDescriptor fd = openRegular(path, O_RDONLY | (links == Links::refuse ? O_NOFOLLOW : 0), 0, st);
    return readLeadingLines(fd, path, limit);
}

LeadingLines readLeadingLines(const FileDescriptor& file, const fs::path& shownAs, std::size_t limit) {
    std::string bytes = readUpTo(file.get(), shownAs, limit);
    if (bytes.size() <= limit)
        return {.text = std::move(bytes), .cut = false};
    const std::size_t lastBreak = limit == 0 ? std::string::npos : bytes.rfind('\n', limit - 1);
    bytes.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
    return {.text = std::move(bytes), .cut = true};
}

std::optional<std::string> readFileIfPresent(const fs::path& path) {
    try {
        return readFile(path);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::vector<fs::path> listDirectory(const fs::path& folder, HiddenEntries hidden) {
    std::error_code ignored;
    return listDirectory(folder, hidden, ignored);
}

std::vector<fs::path> listDirectory(const fs::path& folder, HiddenEntries hidden, std::error_code& error) {
    std::vector<fs::path> entries;
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        error.assign(errno, std::generic_category());
        return entries;
    }
    for (const std::string& name : OpenFolder(std::move(fd)).entryNames(hidden, error))
        entries.push_back(folder / name);
    return entries;
}

std::optional<FileTime> creationDate(const fs::path& path) {
    const auto st = statxOf(path, STATX_BTIME | STATX_MTIME);
    if (!st)
        return std::nullopt;
    if (st->stx_mask & STATX_BTIME)
        return fromTimespec(st->stx_btime.tv_sec, st->stx_btime.tv_nsec);
    return fromTimespec(st->stx_mtime.tv_sec, st->stx_mtime.tv_nsec);
}

std::optional<FileTime> modificationDate(const fs::path& path) {
    const auto st = statxOf(path, STATX_MTIME);
    if (!st)
        return std::nullopt;
    return fromTimespec(st->stx_mtime.tv_sec, st->stx_mtime.tv_nsec);
}

std::optional<FileStamp> fileStamp(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileStamp{static_cast<std::uintmax_t>(st.st_size), modifiedAt(st)};
}

void createDirectories(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return;
    // Level by level, so that every folder made here is 0700; the umask can only take bits away.
    fs::path partial;
    for (const fs::path& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            throw fs::filesystem_error("create folder", partial,
                                       std::error_code(errno, std::generic_category()));
    }
    if (!fs::is_directory(folder, ec))
        throw fs::filesystem_error("create folder", folder, std::make_error_code(std::errc::not_a_directory));
}

} // namespace velnote::platform
