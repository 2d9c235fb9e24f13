#include "platform/process/AvailableMemory.h"

#include "support/FakeCgroups.h"

#include <gtest/gtest.h>
#include <sstream>

namespace velnote::platform {
namespace {

std::optional<std::uint64_t> parsed(const std::string& text) {
    std::istringstream meminfo(text);
    return parseAvailableMemory(meminfo);
}

TEST(AvailableMemoryTest, ReadsMemAvailableAndTheFreeSwapInBytes) {
    EXPECT_EQ(parsed("MemTotal:       24508152 kB\nMemFree:         1204300 kB\n"
                     "MemAvailable:   20371804 kB\nBuffers:          101284 kB\n"),
              std::optional<std::uint64_t>(20371804ull * 1024));
    EXPECT_EQ(
        parsed("MemAvailable:    1000000 kB\nSwapTotal:       8000000 kB\nSwapFree:        2000000 kB\n"),
        std::optional<std::uint64_t>(3000000ull * 1024));
    EXPECT_EQ(parsed("MemAvailable:    1000000 kB\nSwapFree:        garbled\n"),
              std::optional<std::uint64_t>(1000000ull * 1024));
}

TEST(AvailableMemoryTest, NoFigureWhereTheFileDoesNotGiveOne) {
    for (const char* text : {"", "MemTotal:       24508152 kB\nMemFree:         1204300 kB\n",
                             "MemAvailable:   lots kB\n", "MemAvailable:   20371804\n",
                             "MemAvailable:   20371804 MB\n", "MemAvailable:   99999999999999999999 kB\n"})
        EXPECT_EQ(parsed(text), std::nullopt) << text;
}

constexpr std::uint64_t kMiB = 1 << 20;

std::string mib(std::uint64_t count) {
    return std::to_string(count * kMiB) + "\n";
}

testing::FakeCgroups v2(std::map<std::string, std::string> files, std::string cgroup = "0::/\n") {
    return {std::move(cgroup), testing::kV2Mount, std::move(files)};
}

testing::FakeCgroups v1(std::map<std::string, std::string> files) {
    return {testing::kV1Cgroups, testing::kV1Mounts, std::move(files)};
}

// 8 GiB available and 1 GiB of free swap on the system.
constexpr auto kMeminfo = "MemAvailable:    8388608 kB\nSwapFree:        1048576 kB\n";
constexpr std::uint64_t kSystemMiB = 9216;

TEST(AvailableMemoryTest, BoundedByTheRoomUnderTheTightestCgroupLimit) {
    const char* const scope = "0::/user.slice/app.scope\n";
    const struct {
        const char* name;
        testing::FakeCgroups fake;
        std::uint64_t mebibytes;
    } cases[] = {
        {"no cgroup file system mounted", {"0::/\n", "", {{"v2/memory.max", mib(1024)}}}, kSystemMiB},
        {"a container's limit, with no swap",
         v2({{"v2/memory.max", mib(1024)}, {"v2/memory.current", mib(256)}, {"v2/memory.swap.max", "0\n"}}),
         768},
        {"a limit on memory alone leaves the system's swap",
         v2({{"v2/memory.max", mib(1024)}, {"v2/memory.current", mib(256)}, {"v2/memory.swap.max", "max\n"}}),
         768 + 1024},
        {"the cgroup's swap limited too",
         v2({{"v2/memory.max", mib(1024)},
             {"v2/memory.current", mib(256)},
             {"v2/memory.swap.max", mib(512)},
             {"v2/memory.swap.current", mib(128)}}),
         768 + 384},
        {"file cache the cgroup can drop is room",
         v2({{"v2/memory.max", mib(1024)},
             {"v2/memory.current", mib(512)},
             {"v2/memory.stat", "anon 100\nfile 400000000\ninactive_file " + mib(256)},
             {"v2/memory.swap.max", "0\n"}}),
         768},
        {"a parent's limit bounds its children",
         v2({{"v2/user.slice/memory.max", mib(600)},
             {"v2/user.slice/memory.current", mib(500)},
             {"v2/user.slice/memory.swap.max", "0\n"},
             {"v2/user.slice/app.scope/memory.max", "max\n"},
             {"v2/user.slice/app.scope/memory.current", mib(400)}},
            scope),
         100},
        {"a child tighter than its parent",
         v2({{"v2/user.slice/memory.max", mib(4096)},
             {"v2/user.slice/memory.current", mib(1000)},
             {"v2/user.slice/app.scope/memory.max", mib(300)},
             {"v2/user.slice/app.scope/memory.current", mib(200)},
             {"v2/user.slice/app.scope/memory.swap.max", "0\n"}},
            scope),
         100},
        {"no limit", v2({{"v2/memory.max", "max\n"}, {"v2/memory.current", mib(256)}}), kSystemMiB},
        {"a limit above what the system has", v2({{"v2/memory.max", mib(65536)}}), kSystemMiB},
        {"usage past the limit",
         v2({{"v2/memory.max", mib(256)}, {"v2/memory.current", mib(300)}, {"v2/memory.swap.max", "0\n"}}),
         0},
        {"cgroup v1, memory and swap together bounded",
         v1({{"memory/memory.limit_in_bytes", mib(1024)},
             {"memory/memory.usage_in_bytes", mib(256)},
             {"memory/memory.memsw.limit_in_bytes", mib(1280)},
             {"memory/memory.memsw.usage_in_bytes", mib(256)},
             {"cpu/memory.limit_in_bytes", mib(1)}}),
         1024},
        {"cgroup v1 without a swap limit",
         v1({{"memory/memory.limit_in_bytes", mib(1024)},
             {"memory/memory.usage_in_bytes", mib(256)},
             {"memory/memory.stat", "cache 1\ntotal_inactive_file 0\n"}}),
         768 + 1024},
        {"cgroup v1 without a limit",
         v1({{"memory/memory.limit_in_bytes", "9223372036854771712\n"},
             {"memory/memory.usage_in_bytes", mib(256)}}),
         kSystemMiB},
        {"an unreadable limit", v2({{"v2/memory.max", "lots\n"}, {"v2/memory.current", mib(256)}}),
         kSystemMiB},
        {"an unreadable usage: the limit itself bounds",
         v2({{"v2/memory.max", mib(512)}, {"v2/memory.current", "lots\n"}, {"v2/memory.swap.max", "0\n"}}),
         512},
    };
    for (const auto& each : cases) {
        const testing::TempDir top;
        const auto procSelf = lay(top, each.fake);
        testing::writeFakeFile(top / "meminfo", kMeminfo);
        EXPECT_EQ(availableMemory(top / "meminfo", procSelf), std::optional(each.mebibytes * kMiB))
            << each.name;
    }
}

TEST(AvailableMemoryTest, ACgroupLimitWithoutMeminfo) {
    const testing::TempDir top;
    const auto procSelf = lay(top, v2({{"v2/memory.max", mib(512)}, {"v2/memory.current", mib(256)}}));
    EXPECT_EQ(availableMemory(top / "meminfo", procSelf), std::optional(256 * kMiB));
    EXPECT_EQ(availableMemory(top / "meminfo", top / "nothing"), std::nullopt);
}

TEST(AvailableMemoryTest, ThisSystemGivesAFigure) {
    const auto available = availableMemory();
    ASSERT_TRUE(available.has_value());
    EXPECT_GT(*available, 0u);
}

} // namespace
} // namespace velnote::platform
