#include "platform/process/ProcessIdentity.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace velnote::platform {
namespace {

constexpr int kStartTimeField = 22; // of /proc/<pid>/stat, counting the pid as field 1

std::string procPath(pid_t pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

} // namespace

std::optional<std::uint64_t> processStartTime(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    std::ifstream file(procPath(pid, "stat"));
    const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name (field 2) is in parentheses and may hold blanks and parentheses itself: the
    // fields are counted from its last closing one, which is followed by field 3.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::size_t at = close + 1;
    for (int field = 3; field < kStartTimeField; ++field) {
        at = line.find(' ', at + 1);
        if (at == std::string::npos)
            return std::nullopt;
    }
    std::uint64_t ticks = 0;
    const char* first = line.data() + at + 1;
    const char* last = line.data() + line.size();
    const auto [end, error] = std::from_chars(first, last, ticks);
    if (error != std::errc() || end == first)
        return std::nullopt;
    return ticks;
}

bool runsThisProgram(pid_t pid) {
    if (pid <= 0)
        return false;
    struct stat theirs {};
    struct stat ours {};
    return ::stat(procPath(pid, "exe").c_str(), &theirs) == 0 && ::stat("/proc/self/exe", &ours) == 0 &&
           theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

std::optional<std::filesystem::path> programBehind(const std::filesystem::path& link) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    if (error || target.empty())
        return std::nullopt;
    constexpr std::string_view kRemovedMark = " (deleted)";
    const std::string text = target.string();
    if (text.ends_with(kRemovedMark) && !std::filesystem::exists(target, error))
        return text.substr(0, text.size() - kRemovedMark.size());
    return target;
}

} // namespace velnote::platform
