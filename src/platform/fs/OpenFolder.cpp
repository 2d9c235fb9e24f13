#include "platform/fs/OpenFolder.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velnote::platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::optional<OpenFolder> opened(int fd, std::filesystem::path path, std::error_code& error) {
    if (fd < 0) {
        error = lastError();
        return std::nullopt;
    }
    error.clear();
    return OpenFolder(FileDescriptor(fd), std::move(path));
}

[[noreturn]] void throwError(const std::error_code& error, const std::string& what,
                             const std::filesystem::path& path) {
    throw std::system_error(error, what + " " + path.string());
}

// The folder `name` of `parent` (AT_FDCWD for a path), or the error: a link in its place is
// SymbolicLinkError whichever errno the kernel gives for it (ENOTDIR with O_DIRECTORY).
OpenFolder requireFolderAt(int parent, const std::string& name, const std::filesystem::path& path) {
    const int fd = ::openat(parent, name.c_str(), kFolderFlags);
    if (fd >= 0)
        return OpenFolder(FileDescriptor(fd), path);
    const std::error_code error = lastError();
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        throw SymbolicLinkError(path);
    throw std::filesystem::filesystem_error("open folder", path, error);
}

} // namespace

OpenFolder::OpenFolder(FileDescriptor folder, std::filesystem::path path)
    : fd_(std::move(folder)), path_(std::move(path)) {}

std::optional<OpenFolder> OpenFolder::open(const std::filesystem::path& path, std::error_code& error) {
    return opened(::open(path.c_str(), kFolderFlags), path, error);
}

std::optional<OpenFolder> OpenFolder::openFolder(const std::string& name, std::error_code& error) const {
    return opened(::openat(fd_.get(), name.c_str(), kFolderFlags), pathOf(name), error);
}

OpenFolder OpenFolder::require(const std::filesystem::path& path) {
    return requireFolderAt(AT_FDCWD, path.string(), path);
}

OpenFolder OpenFolder::requireFolder(const std::string& name) const {
    return requireFolderAt(fd_.get(), name, pathOf(name));
}

OpenFolder OpenFolder::createFolder(const std::string& name) const {
    if (::mkdirat(fd_.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::filesystem::filesystem_error("create folder", pathOf(name), lastError());
    return requireFolder(name);
}

bool OpenFolder::contains(const std::string& name) const {
    struct stat st {};
    return ::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool OpenFolder::isLink(const std::string& name) const {
    struct stat st {};
    return ::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

FileDescriptor OpenFolder::openFile(const std::string& name, int flags, unsigned mode) const {
    return openRegularFileAt(fd_.get(), name, flags, mode, pathOf(name));
}

std::string OpenFolder::readFile(const std::string& name, std::size_t maxBytes) const {
    const FileDescriptor fd = openFile(name, O_RDONLY, 0);
    return readOpenFile(fd.get(), pathOf(name), maxBytes);
}

void OpenFolder::writeFileAtomically(const std::string& name, std::string_view bytes,
                                     const AtomicWriteOptions& options) const {
    if (isLink(name))
        throw SymbolicLinkError(pathOf(name));
    AtomicFileWriter writer(fd_.get(), name, pathOf(name), options.mode);
    writer.write(bytes);
    if (options.room > 0)
        writer.allocate(bytes.size() + options.room);
    writer.commit(options.beforeRename);
}

void OpenFolder::overwriteInPlace(const std::string& name, std::string_view bytes) const {
    const FileDescriptor fd = openFile(name, O_WRONLY, 0);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), "stat " + pathOf(name).string());
    const auto allocated = static_cast<std::size_t>(status.st_blocks) * 512;
    if (bytes.size() > allocated)
        throw std::system_error(std::make_error_code(std::errc::no_space_on_device),
                                pathOf(name).string() + ": no room to rewrite it in place");
    std::string text(bytes);
    if (static_cast<std::size_t>(status.st_size) > text.size())
        text.resize(static_cast<std::size_t>(status.st_size), ' ');
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n =
            ::pwrite(fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "write " + pathOf(name).string());
        done += static_cast<std::size_t>(n);
    }
    if (::fdatasync(fd.get()) != 0)
        throw std::system_error(errno, std::generic_category(), "fsync " + pathOf(name).string());
}

void OpenFolder::copyToNewFile(const std::string& name, const OpenFolder& target, const std::string& newName,
                               mode_t mode) const {
    const FileDescriptor source = openFile(name, O_RDONLY, 0);
    if (target.contains(newName)) // taken already: fail before copying anything
        throwError(std::make_error_code(std::errc::file_exists), "copy onto", target.pathOf(newName));
    // Copied under a temporary name and given the new one whole, synced with its folder: neither a
    // process ended midway nor a power failure leaves a cut-short or empty copy under that name
    // beside the original's replacement.
    AtomicFileWriter copy(target.descriptor(), newName, target.pathOf(newName), mode);
    copy.copyFrom(source.get(), pathOf(name));
    copy.commitAsNew();
}

void OpenFolder::rename(const std::string& from, const std::string& to) const {
    if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0)
        throw std::filesystem::filesystem_error("rename", pathOf(from), pathOf(to), lastError());
}

void OpenFolder::requireAt(const std::filesystem::path& path) const {
    struct stat opened {};
    struct stat there {};
    if (::lstat(path.c_str(), &there) == 0 && S_ISLNK(there.st_mode))
        throw SymbolicLinkError(path);
    if (::fstat(fd_.get(), &opened) != 0 || ::lstat(path.c_str(), &there) != 0 ||
        opened.st_dev != there.st_dev || opened.st_ino != there.st_ino)
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                path.string() + ": the folder was moved or replaced while in use");
}

std::vector<std::string> OpenFolder::entryNames(HiddenEntries hidden, std::error_code& error) const {
    error.clear();
    std::vector<std::string> names;
    const int copy = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        error = lastError();
        return names;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy), ::closedir);
    if (!dir) {
        error = lastError();
        ::close(copy);
        return names;
    }
    ::rewinddir(dir.get()); // the copy shares its position with every earlier listing
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                error = lastError();
                names.clear();
            }
            return names;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (hidden == HiddenEntries::skip && name.front() == '.')
            continue;
        names.emplace_back(name);
    }
}

void OpenFolder::removeAll(const std::string& name, std::error_code& error) const {
    error.clear();
    // "." and ".." are folders to unlink(2) too: the walk below would empty this folder or its
    // parent. A path of several names would reach through a link inside.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        error = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    struct stat st {};
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = lastError();
        return;
    }
    removeAll(name, 0, error);
}

void OpenFolder::removeAll(const std::string& name, std::size_t depth, std::error_code& error) const {
    if (::unlinkat(fd_.get(), name.c_str(), 0) == 0 || errno == ENOENT)
        return;
    if (errno != EISDIR) {
        error = lastError();
        return;
    }
    if (depth >= kMaxRemovalDepth) {
        error = std::make_error_code(std::errc::filename_too_long);
        return;
    }
    const auto folder = openFolder(name, error);
    if (!folder)
        return;
    const auto names = folder->entryNames(HiddenEntries::include, error);
    for (const std::string& entry : names) {
        if (!error)
            folder->removeAll(entry, depth + 1, error);
    }
    if (!error && ::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        error = lastError();
}

void OpenFolder::removeFile(const std::string& name, std::error_code& error) const {
    error.clear();
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0)
        error = lastError();
}

void OpenFolder::removeEmptyFolder(const std::string& name, std::error_code& error) const {
    error.clear();
    if (::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) != 0)
        error = lastError();
}

} // namespace velnote::platform
