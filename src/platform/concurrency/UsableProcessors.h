#pragma once

#include <filesystem>
#include <optional>

namespace velnote::platform {

// The processors this process may run on (its affinity mask), fewer when a cgroup CPU quota (a
// container's --cpus, systemd's CPUQuota=) gives it less time than that. Threads that wait for
// each other spinning, as ggml's and llama.cpp's do, lose most of their time once there are more
// of them than the quota runs at once. Read anew on each call; at least 1. `procSelf` is
// /proc/self, or a copy of its cgroup and mountinfo files.
int usableProcessorCount(const std::filesystem::path& procSelf = "/proc/self");

// The processors' worth of time the tightest CPU quota over this process's cgroups gives it, rounded
// up: cpu.max (cgroup v2) or cpu.cfs_quota_us over cpu.cfs_period_us (cgroup v1), on every
// cgroup from the process's own up to the top of the mount. Nullopt without a quota.
std::optional<int> cgroupProcessorQuota(const std::filesystem::path& procSelf = "/proc/self");

} // namespace velnote::platform
