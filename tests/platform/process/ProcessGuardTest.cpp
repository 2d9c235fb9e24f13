#include "platform/process/HelperProgram.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velnote::platform {
namespace {

enum class OwnerEnd { socket, pipe };

struct Start {
    OwnerEnd ownerEnd;
    bool guardLeadsItsGroup;
};

// Plays a caller in a process group of its own (nothing it sets off reaches the test's group): it
// starts the guard on a tool that would leave `marker`, with one end of `start.ownerEnd` on
// descriptor 3, lets go of the other end at once and waits for the guard. The caller's status.
int callerStatus(const Start& start, const std::filesystem::path& marker) {
    const std::string guard = helperProgram("velnote-process-guard").string();
    const std::string script = "echo > '" + marker.string() + "'";
    const pid_t caller = ::fork();
    if (caller == 0) {
        ::setpgid(0, 0);
        int ends[2];
        if ((start.ownerEnd == OwnerEnd::socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends)
                                                : ::pipe(ends)) != 0)
            ::_exit(100);
        const pid_t guardPid = ::fork();
        if (guardPid == 0) {
            if (start.guardLeadsItsGroup)
                ::setpgid(0, 0);
            ::dup2(ends[0], 3);
            if (ends[0] != 3)
                ::close(ends[0]);
            ::close(ends[1]);
            ::execl(guard.c_str(), guard.c_str(), "/bin/sh", "-c", script.c_str(), nullptr);
            ::_exit(101);
        }
        ::close(ends[0]);
        ::close(ends[1]);
        int status = 0;
        ::waitpid(guardPid, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 102);
    }
    int status = 0;
    ::waitpid(caller, &status, 0);
    return status;
}

// Started other than the application starts it, the guard refuses before it starts the tool: its
// kill of the group when the owner's end closes would otherwise reach the caller's own group, and
// a descriptor that is no socket reads as an owner gone at once.
TEST(ProcessGuardTest, RefusesAStartItCannotGuard) {
    for (const Start start : {Start{OwnerEnd::socket, false}, Start{OwnerEnd::pipe, true}}) {
        SCOPED_TRACE(start.guardLeadsItsGroup ? "a pipe on descriptor 3" : "in its caller's group");
        testing::TempDir dir;
        const int status = callerStatus(start, dir / "marker");
        ASSERT_TRUE(WIFEXITED(status)) << "the caller was killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 127);
        EXPECT_FALSE(std::filesystem::exists(dir / "marker"));
    }
}

} // namespace
} // namespace velnote::platform
