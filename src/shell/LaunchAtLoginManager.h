#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velnote {

// Starts the application when the user logs in: an XDG autostart entry,
// "$XDG_CONFIG_HOME/autostart/io.hushtape.velnote.desktop" (~/.config when the variable is unset
// or not absolute), that runs this executable. The wanted state is the setting "launchAtLogin";
// this class keeps none.
class LaunchAtLoginManager {
  public:
    LaunchAtLoginManager() = delete;

    // Who asks for the entry: the launch, following the stored setting, or the user turning the
    // setting on or off in the preferences.
    enum class Caller { launch, preferences };

    // Writes the entry (enabled) or removes it (disabled), every time. What this program owns in an
    // entry already there (its type, name, program, terminal) is mended and the rest kept; a file
    // that is no desktop entry is replaced. An entry the user switched off in the desktop's startup
    // settings ("Hidden=true", "X-GNOME-Autostart-enabled=false") stays off, unless the user turns
    // the setting on in the preferences. A refusal of the file system is logged (category "app");
    // nothing is retried and the user is not told.
    static void apply(bool enabled, Caller caller = Caller::launch);

    // What apply() uses; tests point them elsewhere. The entry: none without a home folder.
    static std::optional<std::filesystem::path> autostartEntryPath();
    // The program the entry runs: this process's executable, as `selfLink` names it. A program
    // replaced while it runs (an update) is named by the path it was started from.
    static std::filesystem::path executablePath(const std::filesystem::path& selfLink = "/proc/self/exe");

    // The text of the entry that runs `executable`. Throws std::invalid_argument for a path the
    // Exec key cannot hold (a line break or another control character).
    static std::string desktopEntry(const std::filesystem::path& executable);
};

} // namespace velnote
