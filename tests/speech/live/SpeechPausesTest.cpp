#include "speech/live/SpeechPauses.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <string>

namespace velnote {
namespace {

using Cut = SpeechPauses::Cut;
constexpr std::int64_t kTenth = SpeechPauses::kBufferSamples;

// Audio drawn a tenth of a second a character: 's' a voiced tone, 'q' the same tone 12 dB lower
// (a quiet syllable, still voice), '.' a faint noise floor.
std::vector<float> audio(const std::string& pattern) {
    std::vector<float> samples;
    std::uint32_t noise = 1;
    for (const char c : pattern) {
        const float level = c == 's' ? 0.3f : c == 'q' ? 0.075f : 0.0f;
        for (std::int64_t i = 0; i < kTenth; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const float floor = (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * 0.0006f;
            const auto t = static_cast<double>(samples.size()) / 16000.0;
            samples.push_back(floor + level * static_cast<float>(std::sin(2 * std::numbers::pi * 220 * t)));
        }
    }
    return samples;
}

std::string times(int count, const std::string& part) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += part;
    return out;
}

std::optional<Cut> cutOf(const std::vector<float>& samples, std::size_t piece) {
    SpeechPauses pauses;
    for (std::size_t at = 0; at < samples.size(); at += piece)
        pauses.add(std::span(samples).subspan(at, std::min(piece, samples.size() - at)));
    return pauses.next();
}

TEST(SpeechPausesTest, CutsFollowThePausesOfTheAudio) {
    struct Case {
        const char* name;
        std::string pattern;
        std::optional<Cut> cut;
    };
    const std::vector<Case> cases = {
        {"nothing", "", std::nullopt},
        {"speech still going", "...sssssss", std::nullopt},
        {"a breath", "...sss...sss", std::nullopt},
        {"a phrase's pause", "...sss....sss", Cut{8 * kTenth, true}},
        {"a quiet syllable is voice", "...sssqqq....", Cut{11 * kTenth, true}},
        {"the first of two pauses", "..ss....ss......", Cut{6 * kTenth, true}},
        {"silence alone is kept", times(1199, "."), std::nullopt},
        {"long silence keeps its newest 30 s", times(1250, "."), Cut{950 * kTenth, false}},
        // 17 s of speech with breaths: the middle of the longest breath after its first 5 s.
        {"long speech at its longest breath",
         ".sss..." + times(6, "sssssssss.") + "sss..." + times(10, "sssssssss."), Cut{71 * kTenth, true}},
        {"long speech without a breath", "." + times(160, "sq"), Cut{150 * kTenth, true}},
        {"long silence before speech", times(120, ".") + times(3, "sssssssss."), Cut{85 * kTenth, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = audio(c.pattern);
        // However the audio comes, in a capture's buffers or all at once, it is cut alike.
        for (const std::size_t piece : {std::size_t{1600}, std::size_t{441}, std::size_t{4096},
                                        std::max<std::size_t>(samples.size(), 1)}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(cutOf(samples, piece), c.cut);
        }
    }
}

// After a cut the span starts again where it was made.
TEST(SpeechPausesTest, TheNextCutCountsFromTheLastOne) {
    SpeechPauses pauses;
    pauses.add(audio("..sss....sss"));
    const auto cut = pauses.next();
    ASSERT_EQ(cut, (Cut{7 * kTenth, true}));
    pauses.dropFront(cut->at);
    EXPECT_TRUE(pauses.hasVoice());
    EXPECT_EQ(pauses.next(), std::nullopt);
    pauses.add(audio("ss...."));
    EXPECT_EQ(pauses.next(), (Cut{9 * kTenth, true}));
    pauses.dropFront(9 * kTenth);
    EXPECT_FALSE(pauses.hasVoice());
    EXPECT_EQ(pauses.next(), std::nullopt);
}

} // namespace
} // namespace velnote
