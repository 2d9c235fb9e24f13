#include "shell/LaunchAtLoginManager.h"

#include "platform/fs/AppFolders.h"
#include "platform/fs/Files.h"
#include "platform/process/ProcessIdentity.h"
#include "platform/text/Characters.h"
#include "session/VelnoteLogger.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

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

void LaunchAtLoginManager::apply(bool enabled) {
    const auto entry = autostartEntryPath();
    try {
        if (!entry) {
            throw platform::NoHomeFolderError("no XDG_CONFIG_HOME and no home folder");
        }
        if (enabled) {
            const std::string text = desktopEntry(executablePath());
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
