#pragma once

#include "support/TempDir.h"

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velnote::testing {

// An X display of one test's own (Xvfb, 1280 × 800, no window manager), DISPLAY pointing at it
// for the test process. The shared display of scripts/test-services serves every window test at
// once, so a test that reads the screen's pixels would see the others' windows over its own.
// Stopped by its process id when the object goes.
class PrivateDisplay {
  public:
    PrivateDisplay() {
        int fds[2];
        if (::pipe(fds) != 0) {
            throw std::runtime_error("PrivateDisplay: no pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {
            const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"), const_cast<char*>("3"),
            const_cast<char*>("-screen"),   const_cast<char*>("0"),          const_cast<char*>("1280x800x24"),
            const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),        nullptr};
        const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (spawned == 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(fds[0]);
        if (spawned != 0 || number.empty()) {
            stop();
            throw std::runtime_error("PrivateDisplay: Xvfb did not start");
        }
        display_.emplace("DISPLAY", ":" + number);
    }
    ~PrivateDisplay() { stop(); }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  private:
    void stop() {
        display_.reset();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    std::optional<ScopedEnv> display_;
};

} // namespace velnote::testing
