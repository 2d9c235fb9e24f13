#include "platform/process/FreedMemory.h"

#include "platform/process/ResidentMemory.h"
#include "support/TempDir.h"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace velnote::platform {
namespace {

constexpr std::size_t kSize = 1 << 20;

std::uint64_t residentBytesOf(const std::filesystem::path& file) {
    return residentMemory().bytesByOwner[std::filesystem::canonical(file).string()];
}

// A library's code pages leave the process and come back from the file; a page the process changed
// (relocations, made read-only after loading) is never turned back into the file's bytes.
TEST(FreedMemoryTest, DroppingAFilesPagesKeepsEveryPageTheProcessChanged) {
    testing::TempDir dir;
    const auto file = dir / "library.so";
    std::ofstream(file) << std::string(kSize, 'c');
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto* code = static_cast<const char*>(::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE, fd, 0));
    auto* relocated = static_cast<char*>(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
    auto* data = static_cast<char*>(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
    ::close(fd);
    ASSERT_NE(code, MAP_FAILED);
    ASSERT_NE(relocated, MAP_FAILED);
    ASSERT_NE(data, MAP_FAILED);
    long sum = 0;
    for (std::size_t at = 0; at < kSize; at += 4096)
        sum += code[at] + relocated[at];
    relocated[0] = 'r';
    ::mprotect(relocated, kSize, PROT_READ);
    std::memset(data, 'w', kSize / 2);
    const std::uint64_t before = residentBytesOf(file);
    ASSERT_GE(before, 2 * kSize);

    EXPECT_EQ(dropUnchangedFilePages(file), kSize);
    EXPECT_LE(residentBytesOf(file), before - kSize) << "the code's pages are still resident";
    EXPECT_EQ(code[kSize - 1], 'c');
    EXPECT_EQ(relocated[0], 'r');
    EXPECT_EQ(data[0], 'w');
    EXPECT_EQ(data[kSize / 2 - 1], 'w');
    EXPECT_EQ(data[kSize / 2], 'c');
    EXPECT_EQ(sum, 2 * 256L * 'c');
    EXPECT_EQ(dropUnchangedFilePages(dir / "not-mapped.so"), 0u);
    ::munmap(const_cast<char*>(code), kSize);
    ::munmap(relocated, kSize);
    ::munmap(data, kSize);
}

} // namespace
} // namespace velnote::platform
