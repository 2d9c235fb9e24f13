#pragma once

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace velnote::testing {

// An X display of its own for a child run: Xvfb with one screen of `screen` ("1024x600x24") and
// the window manager the tests' main display has, both stopped by their process ids. name() is
// empty when the display did not start.
class PrivateDisplay {
  public:
    // Tried a few times: among many window tests at once a server or its manager now and then
    // does not come up.
    explicit PrivateDisplay(const std::string& screen) {
        for (int attempt = 0; attempt < 3 && name_.empty(); ++attempt) {
            manager_.reset();
            server_.reset();
            start(screen);
        }
    }
    ~PrivateDisplay() {
        manager_.reset();
        server_.reset();
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    const std::string& name() const { return name_; }

  private:
    void start(const std::string& screen) {
        const std::string file = (dir_ / "display").string();
        std::filesystem::remove(file);
        server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "sh", "-c",
            "exec Xvfb -displayfd 3 -screen 0 " + screen + " -nolisten tcp 3>'" + file + "' 2>/dev/null"});
        if (!waitFor([&] { return readNumber(file).has_value(); }))
            return;
        const std::string name = ":" + *readNumber(file);
        ScopedEnv display("DISPLAY", name);
        // The manager's own folders: several managers starting at once share nothing.
        const std::string home = dir_.path().string();
        manager_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"sh", "-c",
                                     "XDG_CONFIG_HOME='" + home + "' XDG_CACHE_HOME='" + home +
                                         "' exec openbox --sm-disable >/dev/null 2>&1"});
        // Window placement and frames need the manager in charge before a window shows.
        if (!waitFor([] {
                ChildProcess check(
                    {"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'"});
                return check.wait() == 0;
            }))
            return;
        name_ = name;
    }
    template <class Done> static bool waitFor(Done done) {
        for (int i = 0; i < 600; ++i) { // 30 s: a busy machine starts them slowly
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    static std::optional<std::string> readNumber(const std::string& file) {
        std::ifstream in(file);
        std::string number;
        if (!(in >> number) || number.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return number;
    }

    TempDir dir_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> manager_;
    std::string name_;
};

} // namespace velnote::testing
