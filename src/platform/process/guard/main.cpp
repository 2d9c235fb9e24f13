// velnote-process-guard TOOL [ARGUMENTS...]: started by the application in place of a tool, with the
// tool's standard streams and environment, and one end of a socket to the application on
// descriptor 3. Starts the tool in the guard's process group, tells the application the tool's
// process id (or why it could not be started), then waits for either end: when the application's
// end of the socket closes (the application is gone, however it died) the whole group is killed;
// when the tool ends, the guard ends the same way, so the application sees the tool's own status.

#include "platform/process/GuardReport.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kOwnerFd = 3;
constexpr int kCannotStart = 127;

using velnote::platform::GuardReport;

void tellOwner(const GuardReport& started) {
    // MSG_NOSIGNAL: an owner already gone must not end the guard before it kills the group.
    while (::send(kOwnerFd, &started, sizeof started, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// Started as the application starts it: leading a process group of its own, so that the kill of the
// group reaches the tool and never a caller's group (a shell script's), and with a socket on
// descriptor 3, whose end closing is what says the owner is gone.
bool startedAsGuard(int argc) {
    struct stat owner {};
    return argc >= 2 && ::getpgrp() == ::getpid() && ::fstat(kOwnerFd, &owner) == 0 &&
           S_ISSOCK(owner.st_mode) && ::fcntl(kOwnerFd, F_SETFD, FD_CLOEXEC) == 0;
}

void ignoreHandler(int) {}

// The group's termination signals are meant for the tool: the guard stays to pass on how the tool
// ended. A handler, not SIG_IGN, so the tool starts with the default dispositions.
void outliveGroupSignals() {
    struct sigaction action {};
    action.sa_handler = ignoreHandler;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGQUIT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

// Forks and executes the tool; its errno when it could not be executed.
GuardReport startTool(char** argv) {
    int failure[2];
    if (::pipe2(failure, O_CLOEXEC) != 0)
        return {errno, -1};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(argv[0], argv, environ);
        const int error = errno;
        (void)!::write(failure[1], &error, sizeof error);
        ::_exit(kCannotStart);
    }
    const int forkError = errno;
    ::close(failure[1]);
    GuardReport started{pid < 0 ? forkError : 0, pid};
    if (pid > 0) {
        ssize_t got = 0;
        while ((got = ::read(failure[0], &started.error, sizeof started.error)) < 0 && errno == EINTR) {
        }
        if (got != sizeof started.error)
            started.error = 0;
    }
    ::close(failure[0]);
    return started;
}

// Only the tool holds its standard streams now, so the application sees them end with the tool.
void letGoOfStreams() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (null >= 0)
            ::dup2(null, fd);
        else
            ::close(fd);
    }
    if (null > STDERR_FILENO)
        ::close(null);
}

// Waits until the tool ends (true) or the owner's end of the socket closes (false).
bool toolEndsFirst(int toolFd) {
    pollfd fds[2] = {{kOwnerFd, POLLIN, 0}, {toolFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (fds[1].revents != 0)
            return true;
        if (fds[0].revents != 0) {
            char ignored[64];
            const ssize_t got = ::recv(kOwnerFd, ignored, sizeof ignored, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                return false;
        }
    }
}

// Ends the guard as the tool ended: the same exit code, or the same signal.
[[noreturn]] void endAs(int status) {
    if (WIFEXITED(status))
        ::_exit(WEXITSTATUS(status));
    const int signal = WTERMSIG(status);
    const rlimit noCore{0, 0}; // the tool's crash is not the guard's
    ::setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
    ::kill(::getpid(), signal);
    ::_exit(128 + signal);
}

} // namespace

int main(int argc, char** argv) {
    if (!startedAsGuard(argc)) {
        std::fputs(
            "usage: velnote-process-guard TOOL [ARGUMENTS...], as the leader of a process group of its "
            "own with a socket to its owner on descriptor 3\n",
            stderr);
        return kCannotStart;
    }
    outliveGroupSignals();
    GuardReport started = startTool(argv + 1);
    const int toolFd = started.error == 0 ? static_cast<int>(::syscall(SYS_pidfd_open, started.pid, 0)) : -1;
    if (started.error == 0 && toolFd < 0) {
        started.error = errno;
        ::kill(started.pid, SIGKILL);
    }
    if (started.error != 0) {
        tellOwner(started);
        if (started.pid > 0)
            ::waitpid(started.pid, nullptr, 0);
        return kCannotStart;
    }
    // Before the word, so the application's first view of the streams is the tool's alone.
    letGoOfStreams();
    tellOwner(started);
    if (!toolEndsFirst(toolFd)) {
        ::kill(started.pid, SIGKILL); // also when it has left the group
        ::kill(0, SIGKILL);
    }
    int status = 0;
    while (::waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
    }
    endAs(status);
}
