#include "platform/concurrency/UsableProcessors.h"

#include <algorithm>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velnote::platform {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);)
        parts.push_back(part);
    return parts;
}

bool names(const std::string& list, const std::string& name) {
    const std::vector<std::string> parts = split(list, ',');
    return std::find(parts.begin(), parts.end(), name) != parts.end();
}

// A cgroup file system mounted where the CPU quota can be read: cgroup v2, or v1's cpu controller.
struct CgroupMount {
    bool v2 = false;
    std::string root; // the cgroup shown at the mount point
    fs::path mountPoint;
};

std::vector<CgroupMount> cgroupMounts(const fs::path& procSelf) {
    std::vector<CgroupMount> mounts;
    std::ifstream file(procSelf / "mountinfo");
    for (std::string line; std::getline(file, line);) {
        const std::vector<std::string> fields = split(line, ' ');
        const auto separator = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || fields.end() - separator < 4)
            continue;
        const std::string& type = separator[1];
        if (type == "cgroup2" || (type == "cgroup" && names(separator[3], "cpu")))
            mounts.push_back({.v2 = type == "cgroup2", .root = fields[3], .mountPoint = fields[4]});
    }
    return mounts;
}

// The process's cgroup in the v2 hierarchy or in v1's cpu one; empty when it has none there.
std::string ownCgroup(const fs::path& procSelf, bool v2) {
    std::ifstream file(procSelf / "cgroup");
    for (std::string line; std::getline(file, line);) {
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        if (v2 ? line.starts_with("0::") : names(controllers, "cpu"))
            return line.substr(second + 1);
    }
    return {};
}

std::optional<int> processorsOf(long long quota, long long period) {
    if (quota <= 0 || period <= 0)
        return std::nullopt;
    return static_cast<int>(std::min<long long>((quota + period - 1) / period, 1 << 20));
}

std::optional<int> quotaIn(const fs::path& folder, bool v2) {
    long long quota = 0, period = 0;
    if (v2) {
        std::ifstream file(folder / "cpu.max");
        std::string text;
        if (!(file >> text >> period) || text == "max")
            return std::nullopt;
        std::istringstream(text) >> quota;
        return processorsOf(quota, period);
    }
    std::ifstream quotaFile(folder / "cpu.cfs_quota_us");
    std::ifstream periodFile(folder / "cpu.cfs_period_us");
    if (!(quotaFile >> quota) || !(periodFile >> period))
        return std::nullopt;
    return processorsOf(quota, period);
}

std::optional<int> tighter(std::optional<int> a, std::optional<int> b) {
    if (!a || !b)
        return a ? a : b;
    return std::min(*a, *b);
}

// A limit set on any cgroup above the process's bounds it too. A cgroup outside the mount's root
// (another namespace's view) leaves only the mount's own top to read.
std::optional<int> mountQuota(const CgroupMount& mount, const std::string& cgroup) {
    const fs::path top = mount.mountPoint.lexically_normal();
    fs::path folder = top;
    if (mount.root == "/" || cgroup == mount.root || cgroup.starts_with(mount.root + "/")) {
        const std::string below = mount.root == "/" ? cgroup : cgroup.substr(mount.root.size());
        const fs::path relative = fs::path(below).relative_path().lexically_normal();
        if (!relative.empty() && *relative.begin() != "..")
            folder = (top / relative).lexically_normal();
    }
    std::optional<int> quota;
    for (;; folder = folder.parent_path()) {
        quota = tighter(quota, quotaIn(folder, mount.v2));
        if (folder == top || folder == folder.parent_path())
            return quota;
    }
}

} // namespace

std::optional<int> cgroupProcessorQuota(const fs::path& procSelf) {
    std::optional<int> quota;
    for (const CgroupMount& mount : cgroupMounts(procSelf)) {
        const std::string cgroup = ownCgroup(procSelf, mount.v2);
        if (!cgroup.empty())
            quota = tighter(quota, mountQuota(mount, cgroup));
    }
    return quota;
}

int usableProcessorCount(const fs::path& procSelf) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int count = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    if (count <= 0)
        count = static_cast<int>(std::thread::hardware_concurrency());
    count = std::max(count, 1);
    const std::optional<int> quota = cgroupProcessorQuota(procSelf);
    return quota ? std::min(count, *quota) : count;
}

} // namespace velnote::platform
