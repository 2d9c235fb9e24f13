#pragma once

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velnote::testing {

// An X display of one test's own: Xvfb with one screen of `screen` ("1024x600x24") and, when asked,
// the window manager the tests' main display has. The shared display serves many window tests at
// once, so a test that reads the screen's pixels, or a child run at another screen size, needs
// its own. Both are stopped by their process ids when the object goes; name() is empty when the
// display did not start.
class PrivateDisplay {
  public:
    enum class Manager { none, openbox };

    // Tried a few times: among many window tests at once a server or its manager now and then
    // does not come up.
    explicit PrivateDisplay(const std::string& screen = "1280x800x24", Manager manager = Manager::none) {
        for (int attempt = 0; attempt < 3 && name_.empty(); ++attempt) {
            stop();
            start(screen, manager);
        }
    }
    ~PrivateDisplay() { stop(); }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    const std::string& name() const { return name_; }

  private:
    void start(const std::string& screen, Manager manager) {
        const std::string name = startServer(screen);
        if (name.empty() || (manager == Manager::openbox && !startManager(name)))
            return;
        name_ = name;
    }

    // The display's name, from the number Xvfb writes when it is ready; "" when it ended instead.
    std::string startServer(const std::string& screen) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return "";
        server_ = startXvfb(screen, fds[1]);
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (server_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        return number.empty() ? "" : ":" + number;
    }

    // Xvfb writes its display number to descriptor 3. Without -noreset it resets whenever its last
    // client leaves, and drops a client still connecting: the manager, when the probe below was
    // the only client and just left. It holds neither the test's output (a test runner waits for
    // that to close) nor outlives the test: a test ended by a sanitizer's report runs no
    // destructors, and the display would stay.
    static pid_t startXvfb(const std::string& screen, int numberFd) {
        const pid_t pid = ::fork();
        if (pid != 0)
            return pid;
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null = ::open("/dev/null", O_WRONLY);
        const bool numberOnThree = numberFd == 3 ? ::fcntl(3, F_SETFD, 0) == 0 : ::dup2(numberFd, 3) == 3;
        if (!numberOnThree || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0)
            ::_exit(127);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }

    // The manager ends with the server it draws on. Window placement and frames need it in charge
    // before a window shows. A manager or server that has ended is not waited for: the pair is
    // started again.
    bool startManager(const std::string& name) {
        ScopedEnv display("DISPLAY", name);
        // The manager's own folders: several managers starting at once share nothing.
        const std::string home = dir_.path().string();
        manager_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"openbox", "--sm-disable"},
            ChildSetup{.environment = {"XDG_CONFIG_HOME=" + home, "XDG_CACHE_HOME=" + home},
                       .output = "/dev/null"});
        // 30 s: a busy machine starts them slowly.
        for (int i = 0; i < 600 && !manager_->ended() && !serverEnded(); ++i) {
            ChildProcess check(
                {"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'"});
            if (check.wait() == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Whether the server has ended (and is reaped now).
    bool serverEnded() {
        if (server_ <= 0 || ::waitpid(server_, nullptr, WNOHANG) != server_)
            return server_ <= 0;
        server_ = -1;
        return true;
    }

    void stop() {
        manager_.reset();
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            ::waitpid(server_, nullptr, 0);
            server_ = -1;
        }
    }

    TempDir dir_;
    pid_t server_ = -1;
    std::unique_ptr<ChildProcess> manager_;
    std::string name_;
};

} // namespace velnote::testing
