#include "shell/SingleInstanceLock.h"

#include "platform/fs/Files.h"
#include "session/VelnoteLogger.h"
#include "session/l10n/L10n.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velnote {
namespace fs = std::filesystem;

namespace {

std::atomic<int> heldDescriptor{-1};

SingleInstanceLock::Result unusable(const fs::path& file, std::string problem) {
    VelnoteLogger::app().error("cannot take the instance lock {}: {}", file.string(), problem);
    return {SingleInstanceLock::Outcome::unusable, file, std::move(problem)};
}

} // namespace

SingleInstanceLock::Result SingleInstanceLock::acquire(const std::optional<fs::path>& appSupportDir) {
    if (!appSupportDir)
        return unusable({}, "no application data folder");
    try {
        platform::createDirectories(*appSupportDir);
    } catch (const fs::filesystem_error& e) {
        // Nothing sits at the lock's path then: the user is sent to the folder, not to a file.
        Result result = unusable(*appSupportDir, e.code().message());
        result.folderUnusable = true;
        return result;
    }
    const fs::path file = *appSupportDir / kFileName;
    // O_NOFOLLOW: a link planted in our folder must not make us truncate some other file; it, a
    // hard link, a folder or a pipe in the file's place leaves no lock to take.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return unusable(file, errno == ELOOP ? "a symbolic link" : std::strerror(errno));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return unusable(file, "not a regular file");
    }
    // A second name for the file makes it someone else's too: the pid line would overwrite it.
    if (status.st_nlink > 1) {
        ::close(fd);
        return unusable(file, "a hard link to another file");
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // the whole file
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EACCES || error == EAGAIN)
            return {Outcome::heldElsewhere, file, {}};
        return unusable(file, std::strerror(error));
    }
    const std::string pidLine = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pidLine.data(), pidLine.size(), 0) != static_cast<ssize_t>(pidLine.size())) {
        // The lock itself holds; only the informative pid line is missing.
        VelnoteLogger::app().error("failed to write {}: {}", file.string(), std::strerror(errno));
    }
    const int previous = heldDescriptor.exchange(fd);
    if (previous >= 0) {
        // A second acquire in this process: both descriptors share the lock; closing the older one
        // would drop it (record locks go with any close of the file), so it stays open too.
        VelnoteLogger::app().info("instance lock taken again by the same process");
    }
    return {Outcome::held, file, {}};
}

SingleInstanceLock::Result SingleInstanceLock::acquire(const std::optional<fs::path>& appSupportDir,
                                                       std::chrono::milliseconds waitForRelease) {
    constexpr auto kRetryInterval = std::chrono::milliseconds(100);
    const auto deadline = std::chrono::steady_clock::now() + waitForRelease;
    Result result = acquire(appSupportDir);
    while (result.outcome == Outcome::heldElsewhere && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kRetryInterval);
        result = acquire(appSupportDir);
    }
    return result;
}

std::string SingleInstanceLock::unusableMessage(const Result& result) {
    if (result.folderUnusable) {
        return L10n::localized(
            "L10n.Launch.dataFolderUnusable",
            "Hushtape cannot start: its data folder \"%@\" cannot be made (%@). Check that "
            "folder and the folders above it, then start Hushtape again.",
            {result.file.string(), result.problem});
    }
    return L10n::localized("L10n.Launch.instanceLockUnusable",
                           "Hushtape cannot start: \"%@\" keeps it from making sure that it runs only once "
                           "(%@). Remove it, then start Hushtape again.",
                           {result.file.string(), result.problem});
}

std::string SingleInstanceLock::unansweredMessage(const Result& result) {
    return L10n::localized("L10n.Launch.otherInstanceUnanswered",
                           "Hushtape cannot start: another Hushtape holds \"%@\" but does not answer. Quit "
                           "it or end its process, then start Hushtape again.",
                           {result.file.string()});
}

int SingleInstanceLock::lockFileDescriptor() {
    return heldDescriptor.load();
}

} // namespace velnote
