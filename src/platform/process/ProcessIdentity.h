#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace velnote::platform {

// When the process `pid` started, in clock ticks after boot (the 22nd field of /proc/<pid>/stat);
// std::nullopt when there is no such process or its record cannot be read. Together with the pid it
// names one process: a pid used again by a later process has a later start.
std::optional<std::uint64_t> processStartTime(pid_t pid);

// Whether the process `pid` runs the same program file as this process (/proc/<pid>/exe and
// /proc/self/exe name one file). False when there is no such process or its program cannot be
// examined.
bool runsThisProgram(pid_t pid);

// The program file a process's link (/proc/<pid>/exe, /proc/self/exe) names. A program replaced
// (updated while it runs) or removed since it started is named by its path: the kernel appends
// " (deleted)", which is kept only where a file of that name exists. std::nullopt when the link
// cannot be read.
std::optional<std::filesystem::path> programBehind(const std::filesystem::path& link);

} // namespace velnote::platform
