#include "platform/process/AvailableMemory.h"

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

TEST(AvailableMemoryTest, ThisSystemGivesAFigure) {
    const auto available = availableMemory();
    ASSERT_TRUE(available.has_value());
    EXPECT_GT(*available, 0u);
}

} // namespace
} // namespace velnote::platform
