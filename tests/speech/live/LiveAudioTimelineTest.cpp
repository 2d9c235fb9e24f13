#include "speech/live/LiveAudioTimeline.h"

#include <gtest/gtest.h>
#include <limits>

namespace velnote {
namespace {

using namespace std::chrono_literals;

// A second of audio in each buffer: positions read as whole seconds after the first buffer's start.
struct Feed {
    std::chrono::milliseconds at; // when the buffer is handed over, after the start
    std::int64_t samples;
};

TEST(LiveAudioTimelineTest, PositionsMapToWhenTheirAudioWasCaptured) {
    const platform::Clock::SteadyTime start{24h};
    struct Case {
        const char* name;
        std::vector<Feed> feeds;
        double seconds;
        std::optional<std::chrono::milliseconds> heard; // after the start
    };
    const std::vector<Case> cases = {
        {"nothing fed", {}, 1, std::nullopt},
        {"in real time", {{1s, 16000}, {2s, 16000}, {3s, 16000}}, 2.5, 2500ms},
        {"late by jitter only", {{1s, 16000}, {2900ms, 16000}}, 1.5, 1500ms},
        // Muted audio sends nothing: what comes after the gap was heard after it.
        {"after a gap", {{1s, 16000}, {2s, 16000}, {60s, 16000}}, 2.5, 59500ms},
        {"before a gap", {{1s, 16000}, {2s, 16000}, {60s, 16000}}, 1.5, 1500ms},
        // Handed over faster than it plays (a queue catching up): the audio's own length counts.
        {"in a burst", {{1s, 16000}, {1s, 16000}, {1s, 16000}}, 2.5, 500ms},
        {"past the end", {{1s, 16000}}, 9, 1s},
        {"before the start", {{1s, 16000}}, -3, 0ms},
        {"no number", {{1s, 16000}}, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {"endless", {{1s, 16000}}, std::numeric_limits<double>::infinity(), std::nullopt},
        {"huge", {{1s, 16000}}, 1e300, 1s},
    };
    for (const auto& c : cases) {
        LiveAudioTimeline timeline(16000);
        for (const auto& feed : c.feeds) {
            timeline.fed(feed.samples, start + feed.at);
        }
        const auto heard = timeline.timeOf(c.seconds);
        ASSERT_EQ(heard.has_value(), c.heard.has_value()) << c.name;
        if (heard) {
            EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*heard - start), *c.heard)
                << c.name;
        }
    }
}

} // namespace
} // namespace velnote
