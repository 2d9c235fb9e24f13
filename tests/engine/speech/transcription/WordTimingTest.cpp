#include "engine/speech/transcription/WordTiming.h"

#include "engine/speech/transcription/TranscriptionSegment.h"

#include <cmath>
#include <gtest/gtest.h>
#include <unordered_set>

namespace vocalith {
namespace {

WordTiming wordFrom(std::string text, float start) {
    return {.word = std::move(text), .tokens = {1, 2}, .start = start, .end = 1.0f, .probability = 0.5f};
}

TEST(WordTimingTest, EqualityAndHashAgree) {
    // −0 and +0, and a precomposed "é" against "e" + combining acute: equal, same hash.
    const std::pair<WordTiming, WordTiming> equalPairs[] = {
        {wordFrom(" cafe", -0.0f), wordFrom(" cafe", 0.0f)},
        {wordFrom(" caf\u00e9", 0.5f), wordFrom(" cafe\u0301", 0.5f)},
    };
    for (const auto& [a, b] : equalPairs) {
        EXPECT_EQ(a, b);
        EXPECT_EQ(std::hash<WordTiming>{}(a), std::hash<WordTiming>{}(b));
    }
    const auto nan = wordFrom(" x", std::nanf(""));
    EXPECT_FALSE(nan == nan);
    EXPECT_NE(wordFrom(" x", 0), wordFrom(" X", 0));
    auto moreTokens = wordFrom(" x", 0);
    moreTokens.tokens.push_back(3);
    EXPECT_NE(moreTokens, wordFrom(" x", 0));

    std::unordered_set<WordTiming> set{wordFrom(" a", 0), wordFrom(" a", -0.0f), wordFrom(" b", 0)};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_FLOAT_EQ(wordFrom(" a", 0.25f).duration(), 0.75f);
}

TEST(WordTimingTest, SegmentsCompareAndHashTheSameWay) {
    TranscriptionSegment a{.text = " caf\u00e9", .tokenLogProbs = {{{7, -0.0f}}}};
    TranscriptionSegment b{.text = " cafe\u0301", .tokenLogProbs = {{{7, 0.0f}}}};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<TranscriptionSegment>{}(a), std::hash<TranscriptionSegment>{}(b));
    b.words = std::vector<WordTiming>{};
    EXPECT_NE(a, b);
}

} // namespace
} // namespace vocalith
