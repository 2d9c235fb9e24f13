#include "audio/SoundFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <vector>

namespace velnote {
namespace {

// The library only sees a short count from our writes; the reason must come from the system, not
// the library's own "No Error.".
TEST(SoundFileTest, AFullDiskIsReportedWithTheSystemsReason) {
    platform::FileDescriptor full(::open("/dev/full", O_RDWR | O_CLOEXEC));
    ASSERT_GE(full.get(), 0);
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SoundFile file(std::move(full), SFM_WRITE, info);
    ASSERT_NE(file.get(), nullptr) << file.errorText();
    const std::vector<short> samples(16000, 1000);
    EXPECT_NE(sf_writef_short(file.get(), samples.data(), 16000), 16000);
    EXPECT_TRUE(file.hasSystemError());
    EXPECT_EQ(file.errorText(), std::system_category().message(ENOSPC));
    EXPECT_FALSE(file.close());
}

} // namespace
} // namespace velnote
