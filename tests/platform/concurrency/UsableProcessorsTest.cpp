// The processors a process may use: its affinity, bounded by a cgroup CPU quota read from copies
// of /proc/self's cgroup and mountinfo files over a cgroup tree in a temporary folder.

#include "platform/concurrency/UsableProcessors.h"

#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sched.h>
#include <string>

namespace velnote::platform {
namespace {

namespace fs = std::filesystem;

struct Layout {
    const char* name;
    std::string cgroup;                       // /proc/self/cgroup
    std::string mountinfo;                    // "{top}" stands for the fixture's folder
    std::map<std::string, std::string> files; // under the fixture's folder
    std::optional<int> quota;
};

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A /proc/self copy in `top`/proc over the layout's cgroup folders in `top`.
fs::path lay(const testing::TempDir& top, const Layout& layout) {
    std::string mountinfo = layout.mountinfo;
    for (auto at = mountinfo.find("{top}"); at != std::string::npos; at = mountinfo.find("{top}"))
        mountinfo.replace(at, 5, top.path().string());
    write(top / "proc/cgroup", layout.cgroup);
    write(top / "proc/mountinfo", mountinfo);
    for (const auto& [path, text] : layout.files)
        write(top / path, text);
    return top / "proc";
}

constexpr auto kV2Mount = "42 32 0:39 / {top}/v2 rw,relatime - cgroup2 cgroup2 rw\n";
constexpr auto kV1Mounts = "33 32 0:30 /docker/abc {top}/cpu rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
                           "36 32 0:33 /docker/abc {top}/memory rw,relatime - cgroup cgroup rw,memory\n";
constexpr auto kV1Cgroups = "4:memory:/docker/abc\n2:cpu,cpuacct:/docker/abc\n0::/\n";

TEST(UsableProcessorsTest, TheTightestQuotaOverTheProcesssCgroupsRoundedUp) {
    const Layout layouts[] = {
        {"a container's own cgroup at the mount's top",
         "0::/\n",
         kV2Mount,
         {{"v2/cpu.max", "100000 100000\n"}},
         1},
        {"a part of a processor counts whole", "0::/\n", kV2Mount, {{"v2/cpu.max", "150000 100000\n"}}, 2},
        {"no quota", "0::/\n", kV2Mount, {{"v2/cpu.max", "max 100000\n"}}, std::nullopt},
        {"a parent's limit bounds its children",
         "0::/user.slice/app.scope\n",
         kV2Mount,
         {{"v2/user.slice/cpu.max", "200000 100000\n"}, {"v2/user.slice/app.scope/cpu.max", "max 100000\n"}},
         2},
        {"a child tighter than its parent",
         "0::/user.slice/app.scope\n",
         kV2Mount,
         {{"v2/user.slice/cpu.max", "400000 100000\n"},
          {"v2/user.slice/app.scope/cpu.max", "50000 100000\n"}},
         1},
        {"cgroup v1's cpu controller, the mount showing the container's cgroup",
         kV1Cgroups,
         kV1Mounts,
         {{"cpu/cpu.cfs_quota_us", "200000\n"},
          {"cpu/cpu.cfs_period_us", "100000\n"},
          {"memory/cpu.cfs_quota_us", "100000\n"},
          {"memory/cpu.cfs_period_us", "100000\n"}},
         2},
        {"cgroup v1 without a quota",
         kV1Cgroups,
         kV1Mounts,
         {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         std::nullopt},
        {"no cgroup file system mounted", "0::/\n", "", {{"v2/cpu.max", "100000 100000\n"}}, std::nullopt},
        {"unreadable figures", "0::/\n", kV2Mount, {{"v2/cpu.max", "lots\n"}}, std::nullopt},
    };
    for (const Layout& layout : layouts) {
        const testing::TempDir top;
        EXPECT_EQ(cgroupProcessorQuota(lay(top, layout)), layout.quota) << layout.name;
    }
    EXPECT_EQ(cgroupProcessorQuota("/nonexistent"), std::nullopt);
}

TEST(UsableProcessorsTest, TheAffinityBoundedByTheQuota) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int affinity = CPU_COUNT(&allowed);
    const auto withQuota = [](const std::string& quota) {
        return Layout{"", "0::/\n", kV2Mount, {{"v2/cpu.max", quota + " 100000\n"}}, std::nullopt};
    };
    const testing::TempDir one, many, none;
    EXPECT_EQ(usableProcessorCount(lay(one, withQuota("100000"))), 1);
    EXPECT_EQ(usableProcessorCount(lay(many, withQuota("100000000"))), affinity);
    EXPECT_EQ(usableProcessorCount(lay(none, withQuota("max"))), affinity);
}

} // namespace
} // namespace velnote::platform
