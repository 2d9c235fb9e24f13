#pragma once

#include "support/ChildProcess.h"
#include "support/PollUntil.h"
#include "support/TempDir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velnote::testing {

// A sway compositor of one test's own: headless (no screen, no input devices, no Xwayland), with
// a runtime folder of its own, WAYLAND_DISPLAY pointing at its socket for the test process while
// the object lives. Sway refuses to run as root, so there it runs as the unprivileged user
// "nobody" (the test, as root, still reaches its sockets). Its log is kept for a failing test.
// Stopped by its process id when the object goes.
class PrivateSway {
  public:
    // The compositor, or none with the reason when it cannot start here.
    static std::unique_ptr<PrivateSway> start(std::string& whyNot) {
        auto sway = std::unique_ptr<PrivateSway>(new PrivateSway());
        whyNot = sway->launch();
        return whyNot.empty() ? std::move(sway) : nullptr;
    }
    ~PrivateSway() { stop(); }
    PrivateSway(const PrivateSway&) = delete;
    PrivateSway& operator=(const PrivateSway&) = delete;

    // Ends the compositor now, as a desktop that goes away; its clients lose their connection.
    void stop() {
        display_.reset();
        sway_.reset();
    }

    // Gives the keyboard to the window of application `appId`; whether sway did.
    bool focus(const std::string& appId) const { return swaymsg("'[app_id=\"" + appId + "\"] focus'"); }

    // A terminal window of application `appId` titled `title`, shown until the process ends; none
    // when no terminal can be started.
    std::unique_ptr<ChildProcess> openWindow(const std::string& appId, const std::string& title) const {
        try {
            return std::make_unique<ChildProcess>(
                std::vector<std::string>{"foot", "--app-id=" + appId, "--title=" + title, "sleep", "600"},
                ChildSetup{.environment = {"WAYLAND_DISPLAY=" + socket_.string(),
                                           "XDG_RUNTIME_DIR=" + run_.string(),
                                           // the terminal refuses to start in a locale the system lacks
                                           "LC_ALL=C.UTF-8"},
                           .output = (dir_.path() / ("window-" + appId + ".log")).string()});
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    // Runs swaymsg with `arguments`, quoted for the shell.
    bool swaymsg(const std::string& arguments) const {
        const std::string line =
            "SWAYSOCK='" + ipcSocket().string() + "' swaymsg -q " + arguments + " >/dev/null 2>&1";
        return std::system(line.c_str()) == 0;
    }

    // What swaymsg prints for `arguments` (a query such as "-t get_tree").
    std::string query(const std::string& arguments) const {
        const std::string line = "SWAYSOCK='" + ipcSocket().string() + "' swaymsg " + arguments + " 2>&1";
        std::string text;
        if (FILE* out = ::popen(line.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
                text.append(buffer, n);
            ::pclose(out);
        }
        return text;
    }

    const std::filesystem::path& socket() const { return socket_; }
    // The compositor's log, and each window's after it.
    std::string log() const {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            if (entry.path().extension() == ".log") {
                std::ifstream in(entry.path());
                text += "--- " + entry.path().filename().string() + "\n" +
                        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
        return text;
    }

  private:
    PrivateSway() = default;

    std::string launch() {
        if (!onPath("sway") || !onPath("swaymsg") || !onPath("foot"))
            return "sway, swaymsg or foot is not installed";
        std::filesystem::create_directory(run_);
        std::ofstream(dir_.path() / "config") << "xwayland disable\noutput * resolution 800x600\n";
        std::vector<std::string> argv{"sway", "--config", (dir_.path() / "config").string()};
        if (::geteuid() == 0) {
            constexpr uid_t kNobody = 65534;
            // Nobody reaches the runtime folder only through the test's own folder.
            if (::chmod(dir_.path().c_str(), 0711) != 0 || ::chown(run_.c_str(), kNobody, kNobody) != 0)
                return "the runtime folder cannot be handed to nobody";
            argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        ::chmod(run_.c_str(), 0700);
        try {
            sway_.emplace(argv,
                          ChildSetup{.environment = {"XDG_RUNTIME_DIR=" + run_.string(),
                                                     "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                                                     "WLR_RENDERER=pixman", "WAYLAND_DISPLAY="},
                                     .output = (dir_.path() / "sway.log").string()});
        } catch (const std::exception& e) {
            return e.what();
        }
        // A busy machine starts a compositor in seconds, not the fraction of one it takes when quiet.
        const bool ready = pollUntil(
            [&] {
                if (sway_->ended())
                    return true;
                for (const auto& entry : std::filesystem::directory_iterator(run_)) {
                    const std::string name = entry.path().filename().string();
                    if (name.starts_with("wayland-") && !name.ends_with(".lock"))
                        socket_ = entry.path();
                }
                return !socket_.empty() && !ipcSocket().empty() && swaymsg("-t get_version");
            },
            std::chrono::minutes(2));
        if (!ready || sway_->ended())
            return "sway did not start:\n" + log();
        display_.emplace("WAYLAND_DISPLAY", socket_.string());
        return {};
    }

    std::filesystem::path ipcSocket() const {
        for (const auto& entry : std::filesystem::directory_iterator(run_))
            if (entry.path().filename().string().starts_with("sway-ipc."))
                return entry.path();
        return {};
    }

    static bool onPath(const std::string& program) {
        return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
    }

    TempDir dir_;
    std::filesystem::path run_ = dir_.path() / "run";
    std::filesystem::path socket_;
    std::optional<ChildProcess> sway_;
    std::optional<ScopedEnv> display_;
};

} // namespace velnote::testing
