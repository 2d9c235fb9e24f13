#pragma once

// Modification dates beyond the years the system clock's nanoseconds hold (1677 to 2262), as
// `touch -d 2300-01-01` or a copy from a machine with a wrong clock leaves them.

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velnote::testing {

// 2300-01-01T00:00:00Z in seconds since 1970.
inline constexpr std::time_t kYear2300 = 10413792000;

// Dates `path` itself (not a link's target) at `seconds` since 1970.
inline void dateFileAt(const std::filesystem::path& path, std::time_t seconds) {
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, {.tv_sec = seconds, .tv_nsec = 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

} // namespace velnote::testing
