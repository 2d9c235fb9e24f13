#include "platform/process/AvailableMemory.h"

#include "platform/concurrency/CgroupFolders.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace velnote::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kKibibyte = 1024;
// Cgroup v1 shows "no limit" as the largest page-aligned 63-bit figure; no machine has this much.
constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 62;

// The bytes of a line such as "MemAvailable:   20371804 kB"; nullopt when it says something else.
std::optional<std::uint64_t> bytesOf(const std::string& line) {
    std::istringstream fields(line.substr(line.find(':') + 1));
    std::uint64_t kibibytes = 0;
    std::string unit;
    if (!(fields >> kibibytes >> unit) || unit != "kB" ||
        kibibytes > std::numeric_limits<std::uint64_t>::max() / kKibibyte / 2)
        return std::nullopt;
    return kibibytes * kKibibyte;
}

struct Meminfo {
    std::optional<std::uint64_t> available;
    std::uint64_t swapFree = 0;
};

Meminfo parseMeminfo(std::istream& meminfo) {
    Meminfo parsed;
    for (std::string line; std::getline(meminfo, line);) {
        if (line.starts_with("MemAvailable:")) {
            if (!(parsed.available = bytesOf(line)))
                return {};
        } else if (line.starts_with("SwapFree:")) {
            parsed.swapFree = bytesOf(line).value_or(0);
        }
    }
    return parsed;
}

std::optional<std::uint64_t> systemFigure(const Meminfo& meminfo) {
    return meminfo.available ? std::optional(*meminfo.available + meminfo.swapFree) : std::nullopt;
}

std::optional<std::uint64_t> number(const fs::path& file) {
    std::ifstream stream(file);
    std::uint64_t value = 0;
    return stream >> value ? std::optional(value) : std::nullopt;
}

// The file cache in a memory.stat that the cgroup drops before its OOM killer strikes.
std::uint64_t reclaimable(const fs::path& stat, const std::string& key) {
    std::ifstream stream(stat);
    std::string name;
    for (std::uint64_t value = 0; stream >> name >> value;)
        if (name == key)
            return value;
    return 0;
}

// The limit minus the usage less what can be reclaimed; nullopt without a readable limit. An
// unreadable usage leaves the limit itself.
std::optional<std::uint64_t> roomUnder(const fs::path& limitFile, const fs::path& usageFile,
                                       std::uint64_t reclaim) {
    const auto limit = number(limitFile);
    if (!limit || *limit >= kNoLimit)
        return std::nullopt;
    const std::uint64_t usage = number(usageFile).value_or(0);
    return *limit - std::min(*limit, usage - std::min(usage, reclaim));
}

// The tightest room for memory and for swap over the cgroups, and for both together (cgroup v1
// limits memory plus swap, not swap alone).
struct CgroupRoom {
    std::optional<std::uint64_t> memory, swap, memoryAndSwap;
};

void addRoomOf(const CgroupFolder& folder, CgroupRoom& room) {
    const fs::path& at = folder.path;
    if (folder.v2) {
        const std::uint64_t cache = reclaimable(at / "memory.stat", "inactive_file");
        room.memory = tighterLimit(room.memory, roomUnder(at / "memory.max", at / "memory.current", cache));
        room.swap = tighterLimit(room.swap, roomUnder(at / "memory.swap.max", at / "memory.swap.current", 0));
        return;
    }
    const std::uint64_t cache = reclaimable(at / "memory.stat", "total_inactive_file");
    room.memory = tighterLimit(room.memory,
                               roomUnder(at / "memory.limit_in_bytes", at / "memory.usage_in_bytes", cache));
    room.memoryAndSwap =
        tighterLimit(room.memoryAndSwap, roomUnder(at / "memory.memsw.limit_in_bytes",
                                                   at / "memory.memsw.usage_in_bytes", cache));
}

// Once its memory is full, a cgroup without a swap limit of its own swaps out to the system's.
std::optional<std::uint64_t> cgroupMemoryRoom(const fs::path& procSelf, std::uint64_t swapFree) {
    CgroupRoom room;
    for (const CgroupFolder& folder : cgroupFolders(procSelf, "memory"))
        addRoomOf(folder, room);
    if (!room.memory)
        return std::nullopt;
    const std::uint64_t total = *room.memory + std::min(swapFree, room.swap.value_or(swapFree));
    return tighterLimit(std::optional(total), room.memoryAndSwap);
}

} // namespace

std::optional<std::uint64_t> availableMemory(const fs::path& meminfoPath, const fs::path& procSelf) {
    std::ifstream meminfo(meminfoPath);
    const Meminfo system = parseMeminfo(meminfo);
    return tighterLimit(systemFigure(system), cgroupMemoryRoom(procSelf, system.swapFree));
}

std::optional<std::uint64_t> parseAvailableMemory(std::istream& meminfo) {
    return systemFigure(parseMeminfo(meminfo));
}

std::optional<MemoryShortfall>
memoryShortfall(std::uint64_t neededBytes,
                const std::function<std::optional<std::uint64_t>()>& availableMemory) {
    const auto available = availableMemory ? availableMemory() : platform::availableMemory();
    if (!available || neededBytes <= *available)
        return std::nullopt;
    return MemoryShortfall{.neededBytes = neededBytes, .availableBytes = *available};
}

} // namespace velnote::platform
