#pragma once

// Every fsync and fdatasync of the test program passes through here on its way to the system, and
// the name of what it synced (a file or a folder, as it was named then) is noted. Included by one
// test file of a program: it defines the two C functions the program's own code then calls.

#include <filesystem>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace velnote::testing {

class SyncedFiles {
  public:
    static std::vector<std::string> names() {
        std::lock_guard lock(mutex());
        return list();
    }
    static void clear() {
        std::lock_guard lock(mutex());
        list().clear();
    }
    static int through(long call, int fd) {
        char name[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), name, sizeof name - 1);
        if (length > 0) {
            std::lock_guard lock(mutex());
            list().push_back(std::filesystem::path(std::string(name, length)).filename().string());
        }
        return static_cast<int>(::syscall(call, fd));
    }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& list() {
        static std::vector<std::string> names;
        return names;
    }
};

} // namespace velnote::testing

extern "C" int fsync(int fd) {
    return velnote::testing::SyncedFiles::through(SYS_fsync, fd);
}
extern "C" int fdatasync(int fd) {
    return velnote::testing::SyncedFiles::through(SYS_fdatasync, fd);
}
