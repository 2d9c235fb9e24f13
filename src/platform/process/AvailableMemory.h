#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>

namespace velnote::platform {

// The memory the system can give this process before it must kill it for want of memory, in
// bytes: MemAvailable of /proc/meminfo plus the free swap (SwapFree), bounded by the room left
// under the tightest memory limit of the process's cgroup or any cgroup above it (a container's
// --memory, systemd's MemoryMax=), where the cgroup's own OOM killer strikes first. Std::nullopt
// when meminfo cannot be read or gives no MemAvailable (a kernel before 3.14) and no cgroup limits
// memory. `meminfo` and `procSelf` (its cgroup and mountinfo files) are /proc's or copies of them.
std::optional<std::uint64_t> availableMemory(const std::filesystem::path& meminfo = "/proc/meminfo",
                                             const std::filesystem::path& procSelf = "/proc/self");

// MemAvailable plus SwapFree from the text of a meminfo file.
std::optional<std::uint64_t> parseAvailableMemory(std::istream& meminfo);

} // namespace velnote::platform
