#include "platform/concurrency/UsableProcessors.h"

#include "platform/concurrency/CgroupFolders.h"

#include <algorithm>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>

namespace velnote::platform {

namespace {

namespace fs = std::filesystem;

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

} // namespace

std::optional<int> cgroupProcessorQuota(const fs::path& procSelf) {
    std::optional<int> quota;
    for (const CgroupFolder& folder : cgroupFolders(procSelf, "cpu"))
        quota = tighterLimit(quota, quotaIn(folder.path, folder.v2));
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
