#pragma once

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velnote::testing {

// What a child gets beside its arguments.
struct ChildSetup {
    std::vector<std::string> environment; // "NAME=value", over the test's own variables
    std::string output;                   // a file for its standard output and error; "" keeps the test's
};

// A program started from PATH with the test's environment, ended (SIGTERM) and reaped by its
// process id when the object goes, unless it has been waited for already.
class ChildProcess {
  public:
    explicit ChildProcess(std::vector<std::string> argv, ChildSetup setup = {}) {
        std::vector<char*> args;
        for (std::string& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        std::vector<std::string> variables = std::move(setup.environment);
        for (char** variable = environ; *variable; ++variable) {
            const std::string entry(*variable);
            const std::string name = entry.substr(0, entry.find('='));
            bool overridden = false;
            for (const std::string& given : variables)
                overridden = overridden || given.substr(0, given.find('=')) == name;
            if (!overridden)
                variables.push_back(entry);
        }
        std::vector<char*> env;
        for (std::string& variable : variables)
            env.push_back(variable.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!setup.output.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, setup.output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                             0644);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        const int spawned = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv.front());
        }
    }
    ~ChildProcess() { terminate(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Whether it has ended (and is reaped now), without waiting.
    bool ended() {
        if (pid_ <= 0)
            return true;
        if (::waitpid(pid_, nullptr, WNOHANG) != pid_)
            return false;
        pid_ = -1;
        return true;
    }

    // Sends SIGTERM and reaps it.
    void terminate() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            wait();
        }
    }
    // Waits for the end; the exit status, or -1 when it was killed or already reaped.
    int wait() {
        if (pid_ <= 0)
            return -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
};

// Runs the test that runs now again, alone, in a child process of this program with the test's
// environment; its exit status (0 when it passed).
inline int exitOfCurrentTestAlone() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    ChildProcess child(
        {"/proc/self/exe", std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
    return child.wait();
}

// The id of a process that has already exited and been reaped: a pid no live process holds (until
// the system hands it out again).
inline pid_t exitedProcessId() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

} // namespace velnote::testing
