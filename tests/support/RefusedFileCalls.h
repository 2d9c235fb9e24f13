#pragma once

// chmod, renameat2 and linkat of the test program pass through here on their way to the system,
// and each can be made to fail with an error of the test's choice, as file systems without Unix
// permissions, links or exclusive renames (FAT, exFAT, network and FUSE file systems) answer them.
// Included by one test file of a program: it defines the C functions the program's code then calls.

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velnote::testing {

// The error each call gives while set (0: the call goes to the system).
struct RefusedFileCalls {
    static inline std::atomic<int> chmod{0};
    static inline std::atomic<int> renameat2{0};
    static inline std::atomic<int> linkat{0};

    // Whether the call is refused; errno is then its error (and untouched otherwise).
    static bool refused(const std::atomic<int>& call) {
        const int error = call.load();
        if (error != 0)
            errno = error;
        return error != 0;
    }
};

// Sets the refusals for its lifetime.
class ScopedRefusals {
  public:
    ScopedRefusals(int chmod, int renameat2, int linkat) { set(chmod, renameat2, linkat); }
    ~ScopedRefusals() { set(0, 0, 0); }
    ScopedRefusals(const ScopedRefusals&) = delete;
    ScopedRefusals& operator=(const ScopedRefusals&) = delete;

  private:
    static void set(int chmod, int renameat2, int linkat) {
        RefusedFileCalls::chmod = chmod;
        RefusedFileCalls::renameat2 = renameat2;
        RefusedFileCalls::linkat = linkat;
    }
};

} // namespace velnote::testing

extern "C" int fchmod(int fd, mode_t mode) {
    using velnote::testing::RefusedFileCalls;
    return RefusedFileCalls::refused(RefusedFileCalls::chmod)
               ? -1
               : static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}
extern "C" int renameat2(int from, const char* fromName, int to, const char* toName, unsigned flags) {
    using velnote::testing::RefusedFileCalls;
    return RefusedFileCalls::refused(RefusedFileCalls::renameat2)
               ? -1
               : static_cast<int>(::syscall(SYS_renameat2, from, fromName, to, toName, flags));
}
extern "C" int linkat(int from, const char* fromName, int to, const char* toName, int flags) {
    using velnote::testing::RefusedFileCalls;
    return RefusedFileCalls::refused(RefusedFileCalls::linkat)
               ? -1
               : static_cast<int>(::syscall(SYS_linkat, from, fromName, to, toName, flags));
}
