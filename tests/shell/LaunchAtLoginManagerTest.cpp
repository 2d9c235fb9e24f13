#include "shell/LaunchAtLoginManager.h"

#include "platform/fs/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace velnote {
namespace {
namespace fs = std::filesystem;

TEST(LaunchAtLoginManagerTest, EnablingWritesTheAutostartEntryAndDisablingRemovesIt) {
    testing::TempDir dir;
    testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    const fs::path entry = dir / "autostart" / "io.hushtape.velnote.desktop";
    ASSERT_EQ(LaunchAtLoginManager::autostartEntryPath(), entry);

    for (int launch = 0; launch < 2; ++launch) { // every launch writes it again
        LaunchAtLoginManager::apply(true);
        const std::string text = platform::readFile(entry);
        EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Hushtape\n"), std::string::npos);
        EXPECT_NE(text.find("Exec=\"" + LaunchAtLoginManager::executablePath().string() + "\"\n"),
                  std::string::npos);
    }
    LaunchAtLoginManager::apply(false);
    EXPECT_FALSE(fs::exists(entry));
    LaunchAtLoginManager::apply(false); // nothing to remove: no error
    EXPECT_FALSE(fs::exists(entry));
}

// What the desktops' startup settings leave in the user's copy: the app's lines, the program at
// an older place, and the user's own lines, among them perhaps the switch that turns it off.
std::string userEditedEntry(const std::string& switchLine) {
    return "[Desktop Entry]\n"
           "# edited in the startup settings\n"
           "Type=Application\n"
           "Name=Hushtape\n"
           "Name[de]=Hushtape Aufnahme\n"
           "Exec=/old/place/velnote\n"
           "Terminal=false\n" +
           switchLine +
           "OnlyShowIn=GNOME;KDE;\n"
           "X-GNOME-Autostart-Delay=30\n"
           "\n"
           "[Desktop Action record]\n"
           "Exec=/old/place/velnote\n";
}

TEST(LaunchAtLoginManagerTest, TheLaunchKeepsTheUsersSwitchAndLinesAndThePreferencesSwitchItOn) {
    using Caller = LaunchAtLoginManager::Caller;
    testing::TempDir dir;
    testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    const fs::path entry = dir / "autostart" / "io.hushtape.velnote.desktop";
    fs::create_directories(entry.parent_path());
    const std::string owned = "[Desktop Entry]\nType=Application\nName=Hushtape\nExec=\"" +
                              LaunchAtLoginManager::executablePath().string() + "\"\nTerminal=false\n";
    const std::string userLines = "# edited in the startup settings\nName[de]=Hushtape Aufnahme\n";
    const std::string tail = "OnlyShowIn=GNOME;KDE;\nX-GNOME-Autostart-Delay=30\n\n"
                             "[Desktop Action record]\nExec=/old/place/velnote\n";
    struct Case {
        const char* switchLine;
        Caller caller;
        const char* ownedAfter; // what the app adds to its own lines
        const char* switchAfter;
    };
    for (const Case& c : {
             Case{"Hidden=true\n", Caller::launch, "", "Hidden=true\n"},
             Case{"X-GNOME-Autostart-enabled=false\n", Caller::launch, "",
                  "X-GNOME-Autostart-enabled=false\n"},
             Case{"", Caller::launch, "", ""}, // only moved
             Case{"Hidden=true\n", Caller::preferences, "X-GNOME-Autostart-enabled=true\n", ""},
             Case{"X-GNOME-Autostart-enabled = false\n", Caller::preferences,
                  "X-GNOME-Autostart-enabled=true\n", ""},
         }) {
        SCOPED_TRACE(std::string(c.switchLine) +
                     (c.caller == Caller::launch ? " at launch" : " in preferences"));
        platform::writeFileAtomically(entry, userEditedEntry(c.switchLine));
        LaunchAtLoginManager::apply(true, c.caller);
        EXPECT_EQ(platform::readFile(entry), owned + c.ownedAfter + userLines + c.switchAfter + tail);
    }
}

TEST(LaunchAtLoginManagerTest, AFileThatIsNoDesktopEntryIsWrittenAnew) {
    testing::TempDir dir;
    testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    const fs::path entry = dir / "autostart" / "io.hushtape.velnote.desktop";
    fs::create_directories(entry.parent_path());
    for (const std::string damaged : {
             "",
             "some notes, not an entry\n",
             "[Desktop Entry]\nHidden=true\nExec velnote\n",              // a line that is no key
             "Hidden=true\n[Desktop Entry]\nType=Application\n",          // a key before the group
             "[Other]\nHidden=true\n[Desktop Entry]\nType=Application\n", // another group first
             "[Desktop Entry]\nHidden=true\n[Desktop Entry]\nType=Application\n",
             "[Desktop Entry]\nHidden=true\nName=\xff\xfe\n", // not UTF-8
             "[Desktop Entry]\nHidden=true\nNa me=x\n",
         }) {
        SCOPED_TRACE(damaged);
        platform::writeFileAtomically(entry, damaged);
        LaunchAtLoginManager::apply(true);
        EXPECT_EQ(platform::readFile(entry),
                  LaunchAtLoginManager::desktopEntry(LaunchAtLoginManager::executablePath()));
    }
    // A huge file or a FIFO in its place is not read (a FIFO would hold the launch for good).
    platform::writeFileAtomically(entry, "[Desktop Entry]\nHidden=true\n" + std::string(1 << 20, '#') + "\n");
    LaunchAtLoginManager::apply(true);
    EXPECT_EQ(platform::readFile(entry),
              LaunchAtLoginManager::desktopEntry(LaunchAtLoginManager::executablePath()));
    fs::remove(entry);
    ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    LaunchAtLoginManager::apply(true);
    EXPECT_TRUE(fs::is_regular_file(entry));
}

TEST(LaunchAtLoginManagerTest, ARefusalIsOnlyLogged) {
    testing::TempDir dir;
    testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    platform::writeFileAtomically(dir / "autostart", "a file where the folder should be");
    EXPECT_NO_THROW(LaunchAtLoginManager::apply(true));
    EXPECT_NO_THROW(LaunchAtLoginManager::apply(false));
    // A relative XDG_CONFIG_HOME is ignored, as the base-directory rules say.
    testing::ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    testing::ScopedEnv home("HOME", dir.path().string());
    EXPECT_EQ(LaunchAtLoginManager::autostartEntryPath(),
              dir / ".config" / "autostart" / "io.hushtape.velnote.desktop");
}

TEST(LaunchAtLoginManagerTest, AProgramUpdatedWhileItRunsIsStartedFromItsPath) {
    testing::TempDir dir;
    platform::writeFileAtomically(dir / "velnote", "the updated program");
    // What the kernel names a running program whose file was replaced or removed.
    fs::create_symlink(dir / "velnote (deleted)", dir / "replaced");
    EXPECT_EQ(LaunchAtLoginManager::executablePath(dir / "replaced"), dir / "velnote");
    // A program that is really named so keeps its name.
    platform::writeFileAtomically(dir / "named (deleted)", "a program");
    fs::create_symlink(dir / "named (deleted)", dir / "named");
    EXPECT_EQ(LaunchAtLoginManager::executablePath(dir / "named"), dir / "named (deleted)");
}

TEST(LaunchAtLoginManagerTest, TheExecLineQuotesAndEscapesThePath) {
    struct Case {
        const char* path;
        const char* exec;
    };
    for (const Case& c : {
             Case{"/opt/Hushtape/velnote", R"(Exec="/opt/Hushtape/velnote")"},
             Case{"/home/a b/velnote", R"(Exec="/home/a b/velnote")"},
             Case{"/x/$HOME/`id`/\"q\"", R"(Exec="/x/\\$HOME/\\`id\\`/\\"q\\"")"},
             Case{"/x/back\\slash", R"(Exec="/x/back\\\\slash")"},
             // Launchers look for the program before they read "%%" back: another one starts it.
             Case{"/x/100%/velnote", R"(Exec=nice -n 0 -- "/x/100%%/velnote")"},
         }) {
        const std::string entry = LaunchAtLoginManager::desktopEntry(c.path);
        EXPECT_NE(entry.find(std::string(c.exec) + "\n"), std::string::npos) << c.path << "\n" << entry;
    }
    // Neither can be written so that the desktop reads the path back: no entry is better than one
    // that starts nothing.
    EXPECT_THROW(LaunchAtLoginManager::desktopEntry("/x/new\nline"), std::invalid_argument);
    EXPECT_THROW(LaunchAtLoginManager::desktopEntry("/x/latin1-\xe9/velnote"), std::invalid_argument);
}

} // namespace
} // namespace velnote
