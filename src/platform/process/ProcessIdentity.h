#pragma once

#include <cstdint>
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

} // namespace velnote::platform
