#include "speech/speakers/SpeakerTurns.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace velnote {
namespace {
using diarith::SpeakerInfo;
using diarith::SpeakerSegment;

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The plain readings of the two questions: every turn looked at, in the order given.
const SpeakerSegment* mostOverlappingOf(float start, float end, const std::vector<SpeakerSegment>& turns) {
    const SpeakerSegment* best = nullptr;
    float most = 0;
    for (const auto& turn : turns) {
        const float overlap = std::min(turn.endTime(), end) - std::max(turn.startTime(), start);
        if (overlap > most) {
            most = overlap;
            best = &turn;
        }
    }
    return best;
}

const SpeakerSegment* containingOf(float time, const std::vector<SpeakerSegment>& turns) {
    for (const auto& turn : turns) {
        if (turn.startTime() <= time && time < turn.endTime())
            return &turn;
    }
    return nullptr;
}

// Turns as a diarization of overlapping speech gives them, in no order, with ties, touching and
// nested turns, some of no length or turned round, and a few the whole recording long.
std::vector<SpeakerSegment> mixedTurns(std::mt19937& random) {
    std::uniform_int_distribution<int> tenths(0, 600);
    std::uniform_int_distribution<int> lengths(-5, 40);
    std::vector<SpeakerSegment> turns;
    for (int i = 0; i < 400; ++i) {
        const float start = static_cast<float>(tenths(random)) / 10;
        const float end = start + static_cast<float>(lengths(random)) / 10;
        turns.push_back(SpeakerSegment::withTimes(SpeakerInfo::speakerId(i), start, end, 100));
    }
    for (const auto& [start, end] : std::vector<std::pair<float, float>>{
             {0, 60}, {-kInfinity, 10}, {50, kInfinity}, {kNaN, 5}, {5, kNaN}, {kInfinity, kInfinity}})
        turns.push_back(SpeakerSegment::withTimes(SpeakerInfo::speakerId(1000), start, end, 100));
    std::shuffle(turns.begin(), turns.end(), random);
    return turns;
}

TEST(SpeakerTurns, AnswersAsLookingAtEveryTurnWould) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> tenths(-20, 640);
    std::uniform_int_distribution<int> lengths(0, 30);
    for (int round = 0; round < 5; ++round) {
        const auto turns = mixedTurns(random);
        const SpeakerTurns indexed(turns);
        for (int i = 0; i < 2000; ++i) {
            const float start = static_cast<float>(tenths(random)) / 10;
            const float end = start + static_cast<float>(lengths(random)) / 10;
            ASSERT_EQ(indexed.mostOverlapping(start, end), mostOverlappingOf(start, end, turns))
                << start << " to " << end;
            ASSERT_EQ(indexed.containing(start), containingOf(start, turns)) << start;
        }
        for (const auto& [start, end] : std::vector<std::pair<float, float>>{
                 {-kInfinity, kInfinity}, {-kInfinity, 3}, {58, kInfinity}, {5, 5}, {9, 2}})
            EXPECT_EQ(indexed.mostOverlapping(start, end), mostOverlappingOf(start, end, turns))
                << start << " to " << end;
        for (const float time : {-kInfinity, kInfinity, kNaN})
            EXPECT_EQ(indexed.containing(time), containingOf(time, turns)) << time;
    }
    EXPECT_EQ(SpeakerTurns({}).mostOverlapping(0, 1), nullptr);
    EXPECT_EQ(SpeakerTurns({}).containing(0), nullptr);
}

} // namespace
} // namespace velnote
