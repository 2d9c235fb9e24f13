#include "speech/ondevice/ChunkStretches.h"

#include <algorithm>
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

// A stretch of one chunk, as the builder closes it.
ChunkStretch stretchOf(int number, double seconds) {
    StretchBuilder builder({});
    builder.add(chunk(number, seconds), false);
    return builder.finish().at(0);
}

// Stretches parted by silences share one model window while they fit it, half a second apart.
TEST(ChunkStretchesTest, ShortStretchesAreJoinedUpToOneWindow) {
    using Names = std::vector<std::vector<std::string>>;
    const struct {
        std::string name;
        std::vector<double> seconds; // of each stretch, numbered from 0
        Names joined;
    } cases[] = {
        {"three short ones", {10, 10, 5}, {{"mic_0", "mic_1", "mic_2"}}},
        {"until the next would overflow the window", {10, 10, 10}, {{"mic_0", "mic_1"}, {"mic_2"}}},
        {"exactly one window with the pause", {15, 14.5}, {{"mic_0", "mic_1"}}},
        {"a long one stays alone", {10, 40, 10}, {{"mic_0"}, {"mic_1"}, {"mic_2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StretchJoiner joiner(30);
        std::vector<ChunkStretch> all;
        for (std::size_t i = 0; i < c.seconds.size(); ++i)
            for (auto& stretch : joiner.add(stretchOf(static_cast<int>(i), c.seconds[i])))
                all.push_back(std::move(stretch));
        for (auto& stretch : joiner.finish())
            all.push_back(std::move(stretch));
        Names names;
        for (const auto& stretch : all) {
            names.emplace_back();
            for (const auto& piece : stretch.pieces)
                names.back().push_back(piece.path.stem().string());
        }
        EXPECT_EQ(names, c.joined);
    }
}

// Times in joined stretches go back to their chunks; the pause between them is no place of its own:
// a start in it belongs to the speech after it, an end to the speech before it.
TEST(ChunkStretchesTest, TimesAroundThePauseBetweenJoinedStretches) {
    StretchJoiner joiner(30);
    EXPECT_TRUE(joiner.add(stretchOf(3, 2)).empty());
    EXPECT_TRUE(joiner.add(stretchOf(7, 1)).empty());
    const auto joined = joiner.finish().at(0);
    ASSERT_EQ(joined.samples.size(), 56000u);
    EXPECT_TRUE(std::all_of(joined.samples.begin() + 32000, joined.samples.begin() + 40000,
                            [](float sample) { return sample == 0.0f; }));
    EXPECT_EQ(joined.samples[40000], 0.3f);
    const struct {
        float seconds;
        bool isEnd;
        float track;
    } cases[] = {
        {1, false, 31},   {2, true, 32},     {2, false, 70},   {2.2f, false, 70}, {2.2f, true, 32},
        {2.5f, true, 32}, {2.5f, false, 70}, {3, true, 70.5f}, {9, true, 71},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(joined.trackTime(c.seconds, c.isEnd), c.track) << c.seconds << " " << c.isEnd;
}

} // namespace
} // namespace velnote
