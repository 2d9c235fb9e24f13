#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velnote::platform {

// A folder of a cgroup file system whose files (cpu.max, memory.max, ...) limit this process.
struct CgroupFolder {
    std::filesystem::path path;
    bool v2 = false; // cgroup v2's files rather than v1's (cpu.cfs_quota_us, memory.limit_in_bytes)
};

// The folders of the process's own cgroup and of every cgroup above it up to the top of the
// mount, in the v2 hierarchy and in the v1 hierarchy of `v1Controller` ("cpu", "memory"): a
// limit on any of them bounds the process. A cgroup outside the mount's root (another namespace's
// view) leaves only the mount's top. `procSelf` is /proc/self, or a copy of its cgroup and
// mountinfo files. Empty without a cgroup file system.
std::vector<CgroupFolder> cgroupFolders(const std::filesystem::path& procSelf,
                                        const std::string& v1Controller);

// The tighter of two limits, either of which may be missing.
template <typename T> std::optional<T> tighterLimit(std::optional<T> a, std::optional<T> b) {
    if (!a || !b)
        return a ? a : b;
    return std::min(*a, *b);
}

} // namespace velnote::platform
