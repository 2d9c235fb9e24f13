// The processors a process may use: its affinity, bounded by a cgroup CPU quota read from copies
// of /proc/self's cgroup and mountinfo files over a cgroup tree in a temporary folder.

#include "platform/concurrency/UsableProcessors.h"

#include "support/FakeCgroups.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace velnote::platform {
namespace {

using testing::FakeCgroups;
using testing::kV1Cgroups;
using testing::kV1Mounts;
using testing::kV2Mount;
using testing::lay;

struct Layout {
    const char* name;
    FakeCgroups fake;
    std::optional<int> quota;
};

TEST(UsableProcessorsTest, TheTightestQuotaOverTheProcesssCgroupsRoundedUp) {
    const Layout layouts[] = {
        {"a container's own cgroup at the mount's top",
         {"0::/\n", kV2Mount, {{"v2/cpu.max", "100000 100000\n"}}},
         1},
        {"a part of a processor counts whole", {"0::/\n", kV2Mount, {{"v2/cpu.max", "150000 100000\n"}}}, 2},
        {"no quota", {"0::/\n", kV2Mount, {{"v2/cpu.max", "max 100000\n"}}}, std::nullopt},
        {"a parent's limit bounds its children",
         {"0::/user.slice/app.scope\n",
          kV2Mount,
          {{"v2/user.slice/cpu.max", "200000 100000\n"},
           {"v2/user.slice/app.scope/cpu.max", "max 100000\n"}}},
         2},
        {"a child tighter than its parent",
         {"0::/user.slice/app.scope\n",
          kV2Mount,
          {{"v2/user.slice/cpu.max", "400000 100000\n"},
           {"v2/user.slice/app.scope/cpu.max", "50000 100000\n"}}},
         1},
        {"cgroup v1's cpu controller, the mount showing the container's cgroup",
         {kV1Cgroups,
          kV1Mounts,
          {{"cpu/cpu.cfs_quota_us", "200000\n"},
           {"cpu/cpu.cfs_period_us", "100000\n"},
           {"memory/cpu.cfs_quota_us", "100000\n"},
           {"memory/cpu.cfs_period_us", "100000\n"}}},
         2},
        {"cgroup v1 without a quota",
         {kV1Cgroups, kV1Mounts, {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}},
         std::nullopt},
        {"no cgroup file system mounted", {"0::/\n", "", {{"v2/cpu.max", "100000 100000\n"}}}, std::nullopt},
        {"unreadable figures", {"0::/\n", kV2Mount, {{"v2/cpu.max", "lots\n"}}}, std::nullopt},
    };
    for (const Layout& layout : layouts) {
        const testing::TempDir top;
        EXPECT_EQ(cgroupProcessorQuota(lay(top, layout.fake)), layout.quota) << layout.name;
    }
    EXPECT_EQ(cgroupProcessorQuota("/nonexistent"), std::nullopt);
}

TEST(UsableProcessorsTest, TheAffinityBoundedByTheQuota) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int affinity = CPU_COUNT(&allowed);
    const auto withQuota = [](const std::string& quota) {
        return FakeCgroups{"0::/\n", kV2Mount, {{"v2/cpu.max", quota + " 100000\n"}}};
    };
    const testing::TempDir one, many, none;
    EXPECT_EQ(usableProcessorCount(lay(one, withQuota("100000"))), 1);
    EXPECT_EQ(usableProcessorCount(lay(many, withQuota("100000000"))), affinity);
    EXPECT_EQ(usableProcessorCount(lay(none, withQuota("max"))), affinity);
}

} // namespace
} // namespace velnote::platform
