#include "platform/process/ResidentMemory.h"

#include "support/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {
// The largest block asked of operator new on this thread while it points somewhere.
thread_local std::size_t* largestRequest = nullptr;
} // namespace

// A replacement pair over malloc and free, as the standard allows; GCC, seeing free meet a pointer
// from new once they are inlined, takes it for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (largestRequest != nullptr)
        *largestRequest = std::max(*largestRequest, size);
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
#pragma GCC diagnostic pop

namespace velnote::platform {
namespace {

TEST(ResidentMemoryTest, SmapsAddsUpByOwnerAndSkipsWhatIsNoMapping) {
    const std::string smaps = "55d0a000-55d0b000 r--p 00000000 08:01 42    /opt/app/bin/app\n"
                              "Size:                  4 kB\n"
                              "Rss:                   4 kB\n"
                              "Shared_Clean:          4 kB\n"
                              "7f00-7f10 rw-p 00000000 00:00 0 \n"
                              "Rss:                 100 kB\n"
                              "Private_Dirty:       100 kB\n"
                              "VmFlags: rd wr mr mw me ac\n"
                              "7f20-7f30 rw-p 00000000 00:00 0          [heap]\n"
                              "Rss:                  20 kB\n"
                              "Shared_Dirty:          8 kB\n"
                              "Private_Dirty:        12 kB\n"
                              "7f40-7f50 rw-p 00000000 00:00 0\n"
                              "Rss:                  60 kB\n"
                              "55d0c000-55d0d000 r-xp 00001000 08:01 42    /opt/app/bin/app\n"
                              "Rss:                   8 kB\n"
                              "Private_Clean:         6 kB\n"
                              "Private_Dirty:         2 kB\n"
                              "Rss: truncated\n";
    const ResidentMemory memory = parseSmaps(smaps);
    EXPECT_EQ(memory.bytesByOwner.at("/opt/app/bin/app"), 12u * 1024);
    EXPECT_EQ(memory.bytesByOwner.at("anonymous"), 160u * 1024);
    EXPECT_EQ(memory.bytesByOwner.at("[heap]"), 20u * 1024);
    EXPECT_EQ(memory.totalBytes, 192u * 1024);
    // Dirty pages, private or shared, apart from the clean copies of the file.
    EXPECT_EQ(memory.dirtyBytesByOwner.at("/opt/app/bin/app"), 2u * 1024);
    EXPECT_EQ(memory.dirtyBytesByOwner.at("[heap]"), 20u * 1024);
    EXPECT_EQ(memory.dirtyBytes, 122u * 1024);
    EXPECT_EQ(parseSmaps("").totalBytes, 0u);
    EXPECT_EQ(parseSmaps("Rss: 5 kB\nnot a mapping line\n").totalBytes, 0u);
    for (const char* notAMapping : {"-7f10 rw-p 0 00:00 0", "7f00- rw-p 0 00:00 0",
                                    "7f00-7g10 rw-p 0 00:00 0", "7f00-7f10 rw-p 0 00:00", "Anonymous:  0 kB"})
        EXPECT_FALSE(parseMappingLine(notAMapping)) << notAMapping;
}

TEST(ResidentMemoryTest, AMappedFileShowsUntilItIsUnmapped) {
    testing::TempDir dir;
    const auto file = dir / "weights.bin";
    std::ofstream(file) << std::string(1 << 16, 'w');
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, 1 << 16, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    volatile char first = static_cast<const char*>(mapped)[0];
    (void)first;
    EXPECT_TRUE(isMapped(file));
    EXPECT_GT(residentMemory().bytesByOwner[std::filesystem::canonical(file).string()], 0u);
    ::munmap(mapped, 1 << 16);
    EXPECT_FALSE(isMapped(file));
}

// A process with thousands of mappings has an smaps file of megabytes; reading it whole left a block
// that size freed after each idle release's trim of the allocator, resident for good.
TEST(ResidentMemoryTest, ALargeProcessIsReadWithoutHoldingItsWholeFile) {
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<void*> pages;
    for (int i = 0; i < 4000; ++i) {
        // Every other page writable, so that the kernel cannot merge neighbours into one mapping.
        void* mapped =
            ::mmap(nullptr, static_cast<std::size_t>(page), i % 2 == 0 ? PROT_READ : PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        pages.push_back(mapped);
    }
    std::size_t largest = 0;
    largestRequest = &largest;
    const ResidentMemory memory = residentMemory();
    largestRequest = nullptr;
    for (void* mapped : pages)
        ::munmap(mapped, static_cast<std::size_t>(page));
    EXPECT_GT(memory.totalBytes, 0u);
    EXPECT_LT(largest, 256u * 1024) << "the file is held whole while it is read";
}

} // namespace
} // namespace velnote::platform
