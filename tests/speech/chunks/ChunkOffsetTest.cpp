#include "speech/chunks/ChunkOffset.h"

#include "platform/logging/Logger.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace velnote {
namespace {

// A number is read as the chunk lists read it to order the files ("+-3" is none).
TEST(ChunkOffset, NumberInTheNameElseTheListPosition) {
    struct Case {
        const char* name;
        std::size_t position;
        double offset;
    };
    for (const auto& c :
         {Case{"mic_0003.wav", 9, 30}, Case{"mix_m1.00_s1.00_0012.wav", 0, 120}, Case{"take.wav", 3, 30},
          Case{"sys_abc.wav", 5, 50}, Case{"sys_.wav", 2, 20}, Case{"mic_0003", 4, 40}, Case{"a.b_7", 1, 10},
          Case{"mic_+5.wav", 0, 50}, Case{"mic_-2.wav", 0, -20}, Case{"mic_1 .wav", 6, 60},
          Case{"mic_99999999999999999999.wav", 7, 70}, Case{"mic_4320.wav", 0, 43200},
          Case{"mic_+-3.wav", 8, 80}, Case{"mic_++3.wav", 8, 80}}) {
        EXPECT_EQ(chunkStartOffset(std::string("/s/audio/") + c.name, c.position), c.offset) << c.name;
    }
}

// A day-long recording with chunks missing before and after hour 12: each chunk starts at its
// number, whatever its place in the list.
TEST(ChunkOffset, ChunksOfADayLongRecordingStartAtTheirNumbers) {
    const std::vector<std::pair<const char*, double>> track = {
        {"mic_0000.wav", 0},     {"mic_0002.wav", 20},      {"mic_4319.wav", 43190},  {"mic_4321.wav", 43210},
        {"mic_7000.wav", 70000}, {"mic_10799.wav", 107990}, {"mic_60480.wav", 604800}};
    for (std::size_t i = 0; i < track.size(); ++i)
        EXPECT_EQ(chunkStartOffset(track[i].first, i), track[i].second) << track[i].first;
}

// A crafted number would put the chunk beyond a week into the recording: its list position is taken.
TEST(ChunkOffset, ANumberBeyondAWeekTakesTheListPosition) {
    platform::LogCapture log;
    EXPECT_EQ(chunkStartOffset("mic_99999999999.wav", 5), 50.0);
    EXPECT_EQ(chunkStartOffset("mic_60481.wav", 1), 10.0);
    EXPECT_EQ(chunkStartOffset("mic_-60481.wav", 2), 20.0);
    EXPECT_TRUE(log.contains("mic_99999999999.wav"));
}

} // namespace
} // namespace velnote
