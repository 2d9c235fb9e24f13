#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

struct MemoryShortfall {
    std::uint64_t neededBytes = 0;
    std::uint64_t availableBytes = 0;
};

// What a load needs against what the system can give (`availableMemory`; empty: availableMemory()),
// when it needs more; std::nullopt when it fits or the system gives no figure. A process the system
// kills for want of memory leaves its step to be started again at the next launch, and killed again.
std::optional<MemoryShortfall>
memoryShortfall(std::uint64_t neededBytes,
                const std::function<std::optional<std::uint64_t>()>& availableMemory = {});

// MemAvailable plus SwapFree from the text of a meminfo file.
std::optional<std::uint64_t> parseAvailableMemory(std::istream& meminfo);

} // namespace velnote::platform
