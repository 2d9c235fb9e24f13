#include "speech/ondevice/ChunkStretches.h"

#include <gtest/gtest.h>
#include <string>

namespace velnote {
namespace {

// A chunk numbered `number` (so starting at ten times it) of `seconds` at one level.
ChunkAudio chunk(int number, double seconds, float level = 0.3f) {
    return {.path = "mic_" + std::to_string(number) + ".wav",
            .offset = 10.0f * static_cast<float>(number),
            .samples = std::vector<float>(static_cast<std::size_t>(seconds * 16000), level)};
}

// The chunk numbers of each stretch, closed ones and the open one at the end.
std::vector<std::vector<std::string>> stretchesOf(const std::vector<std::pair<ChunkAudio, bool>>& chunks,
                                                  StretchBuilder::Limits limits = {}) {
    StretchBuilder builder(limits);
    std::vector<ChunkStretch> all;
    for (const auto& [audio, silent] : chunks) {
        for (auto& stretch : builder.add(audio, silent))
            all.push_back(std::move(stretch));
    }
    for (auto& stretch : builder.finish())
        all.push_back(std::move(stretch));
    std::vector<std::vector<std::string>> names;
    for (const auto& stretch : all) {
        names.emplace_back();
        for (const auto& piece : stretch.pieces)
            names.back().push_back(piece.path.stem().string());
    }
    return names;
}

TEST(ChunkStretchesTest, ConsecutiveChunksJoinUntilASilenceAGapOrTheLimit) {
    using Names = std::vector<std::vector<std::string>>;
    struct Case {
        std::string name;
        std::vector<std::pair<ChunkAudio, bool>> chunks;
        Names stretches;
        StretchBuilder::Limits limits{};
    };
    const Case cases[] = {
        {"consecutive",
         {{chunk(0, 10), false}, {chunk(1, 10), false}, {chunk(2, 4), false}},
         {{"mic_0", "mic_1", "mic_2"}}},
        {"a missing chunk parts them",
         {{chunk(0, 10), false}, {chunk(2, 10), false}},
         {{"mic_0"}, {"mic_2"}}},
        {"a silent chunk parts them and is left out",
         {{chunk(0, 10), false}, {chunk(1, 10, 0), true}, {chunk(2, 10), false}},
         {{"mic_0"}, {"mic_2"}}},
        {"a short pause stays inside",
         {{chunk(0, 0.1), false}, {chunk(1, 0.1, 0), true}, {chunk(2, 0.1), false}},
         {{"mic_0", "mic_1", "mic_2"}}},
        {"short pauses that add up to a second part them",
         {{chunk(0, 0.5), false}, {chunk(1, 0.5, 0), true}, {chunk(2, 0.5, 0), true}, {chunk(3, 0.5), false}},
         {{"mic_0"}, {"mic_3"}}},
        {"silence at the ends is left out",
         {{chunk(0, 0.1, 0), true}, {chunk(1, 1), false}, {chunk(2, 0.1, 0), true}},
         {{"mic_1"}}},
        // Over 25 s: cut at the quietest edge of the last 15 s (before mic_2, whose start is quiet).
        {"a long stretch is cut at its quietest edge",
         {{chunk(0, 10), false},
          {chunk(1, 10, 0.5f), false},
          {chunk(2, 10, 0.01f), false},
          {chunk(3, 10), false}},
         {{"mic_0", "mic_1"}, {"mic_2", "mic_3"}},
         {.maxSeconds = 25, .cutSearchSeconds = 15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stretchesOf(c.chunks, c.limits), c.stretches);
    }
}

// Times of the joined audio go back to each chunk's own place; an edge belongs to the next chunk
// for a start and to the one before for an end; nothing lies outside the audio.
TEST(ChunkStretchesTest, TimesGoBackToTheirChunk) {
    StretchBuilder builder({});
    builder.add(chunk(3, 10), false);
    builder.add(chunk(4, 0.5), false);
    builder.add(chunk(5, 0.5), false);
    const auto stretch = builder.finish().at(0);
    EXPECT_EQ(stretch.samples.size(), 176000u);
    EXPECT_EQ(stretch.firstChunk().stem(), "mic_3");
    const struct {
        float seconds;
        bool isEnd;
        float track;
    } cases[] = {
        {0, false, 30},         {2.5f, true, 32.5f},  {10, false, 40},    {10, true, 40},
        {10.25f, true, 40.25f}, {10.5f, true, 40.5f}, {10.5f, false, 50}, {11, true, 50.5f},
        {27, true, 50.5f},      {-1, false, 30},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(stretch.trackTime(c.seconds, c.isEnd), c.track) << c.seconds << " " << c.isEnd;
}

} // namespace
} // namespace velnote
