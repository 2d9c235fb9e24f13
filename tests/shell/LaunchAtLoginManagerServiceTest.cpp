// The autostart entry as the desktop's own tools read it: GLib's launcher, which GNOME's session
// starts login items with, systemd's autostart generator, which turns them into services in
// sessions that systemd starts, and the desktop-entry validator.
#include "platform/fs/Files.h"
#include "shell/LaunchAtLoginManager.h"
#include "support/ChildProcess.h"
#include "support/PollUntil.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace velnote {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool installed(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Whether systemd's generator makes a login service of the entry in `config`/autostart; none
// without systemd.
std::optional<bool> systemdStartsAtLogin(const fs::path& config, const fs::path& units) {
    const testing::ScopedEnv configHome("XDG_CONFIG_HOME", config.string());
    const testing::ScopedEnv configDirs("XDG_CONFIG_DIRS", (config / "none").string());
    fs::create_directories(units);
    for (const char* lib : {"/usr/lib", "/lib"}) {
        const fs::path generator = fs::path(lib) / "systemd/user-generators/systemd-xdg-autostart-generator";
        if (fs::exists(generator)) {
            testing::ChildProcess({generator.string(), units.string(), units.string(), units.string()})
                .wait();
            return fs::exists(units / "app-io.hushtape.velnote@autostart.service");
        }
    }
    return std::nullopt;
}

TEST(LaunchAtLoginManagerServiceTest, TheDesktopStartsTheProgramInstalledUnderAnyFolderName) {
    if (!installed("gio")) {
        GTEST_SKIP() << "gio is not installed (scripts/install-deps installs it)";
    }
    const testing::PrivateSessionBus bus;
    testing::TempDir dir;
    const fs::path started = dir / "started";
    struct Case {
        const char* folder;
        bool systemdReadsIt;
    };
    for (const auto& [folder, systemdReadsIt] : {
             Case{"a b'q\"$x`id` \xc3\xa9", true},      // quoted and escaped for the Exec line
             Case{"100% %u %f %%d \xc3\xa9 a b", true}, // read as field codes unless escaped
             // systemd's generator unescapes a backslash once more than the desktop-entry rules
             // say: no Exec line gives it such a path, while GLib reads it as written.
             Case{"back\\slash \\%d", false},
         }) {
        SCOPED_TRACE(folder);
        const fs::path program = dir / folder / "velnote";
        fs::create_directories(program.parent_path());
        platform::writeFileAtomically(program, "#!/bin/sh\nprintf %s \"$0\" > '" + started.string() + "'\n");
        fs::permissions(program, fs::perms::owner_all);
        const fs::path entry = dir / "config" / "autostart" / "io.hushtape.velnote.desktop";
        fs::create_directories(entry.parent_path());
        platform::writeFileAtomically(entry, LaunchAtLoginManager::desktopEntry(program));
        if (const auto made = systemdStartsAtLogin(dir / "config", dir / folder / "units")) {
            EXPECT_EQ(*made, systemdReadsIt);
        }

        if (installed("desktop-file-validate")) {
            EXPECT_EQ(testing::ChildProcess({"desktop-file-validate", entry.string()}).wait(), 0);
        }
        fs::remove(started);
        EXPECT_EQ(testing::ChildProcess({"gio", "launch", entry.string()}).wait(), 0);
        EXPECT_TRUE(
            testing::pollUntil([&] { return platform::readFileIfPresent(started) == program.string(); }, 20s))
            << platform::readFile(entry);
    }
}

// systemd's generator reads the switch of the XDG rules only; GNOME's own key is GNOME's session's.
TEST(LaunchAtLoginManagerServiceTest, AnEntrySwitchedOffInTheDesktopStaysOffUntilThePreferencesTurnItOn) {
    testing::TempDir dir;
    const testing::ScopedEnv configHome("XDG_CONFIG_HOME", (dir / "config").string());
    const fs::path entry = dir / "config" / "autostart" / "io.hushtape.velnote.desktop";
    fs::create_directories(entry.parent_path());
    platform::writeFileAtomically(entry, "[Desktop Entry]\nType=Application\nName=Hushtape\n"
                                         "Exec=/old/velnote\nHidden=true\n");
    LaunchAtLoginManager::apply(true);
    const auto atLaunch = systemdStartsAtLogin(dir / "config", dir / "launch");
    if (!atLaunch) {
        GTEST_SKIP() << "systemd's autostart generator is not installed";
    }
    EXPECT_FALSE(*atLaunch);
    LaunchAtLoginManager::apply(true, LaunchAtLoginManager::Caller::preferences);
    EXPECT_EQ(systemdStartsAtLogin(dir / "config", dir / "preferences"), true);
}

} // namespace
} // namespace velnote
