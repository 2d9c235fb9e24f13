#include "shell/LaunchAtLoginManager.h"

#include "platform/fs/AppFolders.h"
#include "platform/fs/Files.h"
#include "platform/process/ProcessIdentity.h"
#include "platform/text/Characters.h"
#include "platform/text/Lines.h"
#include "platform/text/Whitespace.h"
#include "session/VelnoteLogger.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace velnote {
namespace fs = std::filesystem;

namespace {

// One argument of an Exec line: quoted, with the characters the desktop-entry format reserves
// inside quotes escaped, then the backslashes escaped once more because the value is a string.
std::string quotedExecArgument(const std::string& argument) {
    if (!platform::isValidUtf8(argument)) {
        throw std::invalid_argument("the executable path is not UTF-8, which a desktop entry must be");
    }
    std::string quoted = "\"";
    for (const char c : argument) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            throw std::invalid_argument("control character in the executable path");
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += "\\\\"; // an escaping backslash, itself escaped for the string value
            if (c == '\\') {
                quoted += "\\\\";
                continue;
            }
        }
        if (c == '%') {
            quoted += '%'; // "%%" is a literal percent sign; a lone one would be a field code
        }
        quoted += c;
    }
    return quoted + "\"";
}

// The Exec value that runs `program`. GLib's launchers (GNOME's session among them) and systemd's
// autostart generator look for the program before they read "%%" back as "%", and find none for a
// path holding a '%': such a path goes to a program they do find, `nice -n 0`, which only runs it.
std::string execValue(const std::string& program) {
    const std::string quoted = quotedExecArgument(program);
    return program.find('%') == std::string::npos ? quoted : "nice -n 0 -- " + quoted;
}

constexpr std::string_view kMainGroup = "[Desktop Entry]";
constexpr std::size_t kLargestEntryBytes = 64 * 1024;
// What this program writes and mends at every launch; every other line is the user's or the
// desktop's own (a delay, OnlyShowIn, a translated name, comments).
constexpr std::array<std::string_view, 4> kOwnedKeys{"Type", "Name", "Exec", "Terminal"};
// How the desktops' startup settings switch an entry off without removing it.
constexpr std::array<std::string_view, 2> kSwitchOffKeys{"Hidden", "X-GNOME-Autostart-enabled"};

bool isGroupHeader(std::string_view line) {
    return line.starts_with('[') && line.ends_with(']');
}

bool isBlankOrComment(std::string_view line) {
    return line.empty() || line.front() == '#';
}

// The key of a "key=value" line ("Name[de]" for a translation); none for any other line.
std::optional<std::string> keyOf(std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    std::string key = platform::trimSpacesAndTabs(line.substr(0, equals));
    const std::string_view name = std::string_view(key).substr(0, key.find('['));
    const bool plain = std::ranges::all_of(
        name, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; });
    if (name.empty() || !plain || (name.size() != key.size() && !key.ends_with(']'))) {
        return std::nullopt;
    }
    return key;
}

// The lines of an entry that can be mended: UTF-8, its "[Desktop Entry]" group first and once,
// every other line a comment, a group header or a key. A damaged or foreign file gives none and is
// written anew.
std::optional<std::vector<std::string>> mendableLines(const std::string& text) {
    if (!platform::isValidUtf8(text)) {
        return std::nullopt;
    }
    std::vector<std::string> lines = platform::splitLines(text);
    bool mainGroupSeen = false;
    for (const std::string& line : lines) {
        if (isBlankOrComment(line)) {
            continue;
        }
        const bool mainGroup = line == kMainGroup;
        if (mainGroup == mainGroupSeen || (!mainGroup && !isGroupHeader(line) && !keyOf(line))) {
            return std::nullopt;
        }
        mainGroupSeen = true;
    }
    if (!mainGroupSeen) {
        return std::nullopt;
    }
    return lines;
}

// `lines` with the keys `fromFresh` names taken from `fresh`, placed first in the main group.
std::string mended(const std::vector<std::string>& lines, const std::string& fresh,
                   const std::function<bool(std::string_view)>& fromFresh) {
    const auto taken = [&](std::string_view line) {
        const auto key = keyOf(line);
        return key && fromFresh(*key);
    };
    std::string text;
    bool inMainGroup = false;
    for (const std::string& line : lines) {
        if (isGroupHeader(line)) {
            inMainGroup = line == kMainGroup;
        } else if (inMainGroup && taken(line)) {
            continue;
        }
        text += line + "\n";
        if (line == kMainGroup) {
            for (const std::string& freshLine : platform::splitLines(fresh)) {
                if (taken(freshLine)) {
                    text += freshLine + "\n";
                }
            }
        }
    }
    return text;
}

bool contains(const auto& keys, std::string_view key) {
    return std::ranges::find(keys, key) != keys.end();
}

// The entry there now, if it is one: a FIFO or a huge file in its place is no entry to mend.
std::optional<std::string> entryText(const fs::path& path) {
    try {
        return platform::readRegularFile(path, kLargestEntryBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The entry to write at `path`: the one there mended, or a new one. The launch keeps an entry the
// user switched off in the desktop's settings switched off; turning the setting on in the
// preferences switches it on again.
std::string entryToWrite(const fs::path& path, LaunchAtLoginManager::Caller caller) {
    const std::string fresh = LaunchAtLoginManager::desktopEntry(LaunchAtLoginManager::executablePath());
    const auto existing = entryText(path);
    const auto lines = existing ? mendableLines(*existing) : std::nullopt;
    if (!lines) {
        return fresh;
    }
    const bool switchOn = caller == LaunchAtLoginManager::Caller::preferences;
    return mended(*lines, fresh, [switchOn](std::string_view key) {
        return contains(kOwnedKeys, key) || (switchOn && contains(kSwitchOffKeys, key));
    });
}

} // namespace

std::optional<fs::path> LaunchAtLoginManager::autostartEntryPath() {
    fs::path configHome;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) {
        configHome = xdg;
    } else if (const auto home = platform::homeDirectory()) {
        configHome = *home / ".config";
    } else {
        return std::nullopt;
    }
    return configHome / "autostart" / (std::string(kBundleIdentifier) + ".desktop");
}

fs::path LaunchAtLoginManager::executablePath(const fs::path& selfLink) {
    // The next login must start the program at its path, also after an update replaced its file.
    return platform::programBehind(selfLink).value_or("velnote");
}

std::string LaunchAtLoginManager::desktopEntry(const fs::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Hushtape\n"
           "Exec=" +
           execValue(executable.string()) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void LaunchAtLoginManager::apply(bool enabled, Caller caller) {
    const auto entry = autostartEntryPath();
    try {
        if (!entry) {
            throw platform::NoHomeFolderError("no XDG_CONFIG_HOME and no home folder");
        }
        if (enabled) {
            const std::string text = entryToWrite(*entry, caller);
            platform::createDirectories(entry->parent_path());
            platform::writeFileAtomically(*entry, text);
        } else {
            std::error_code error;
            if (!fs::remove(*entry, error) && error) {
                throw fs::filesystem_error("remove", *entry, error);
            }
        }
    } catch (const std::exception& e) {
        VelnoteLogger::app().error("LaunchAtLoginManager: failed to update login item enabled={}: {}",
                                   enabled, e.what());
    }
}

} // namespace velnote
