#pragma once

#include "platform/concurrency/Clock.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace velnote {

// When each stretch of a channel's audio was heard: maps a position in the audio handed to an
// analysis (seconds from its first sample) to the time it was captured, across the gaps where no
// audio came (muted system audio, buffers dropped while a channel was set up). A buffer handed
// over at some moment ends with the audio captured then; audio held up on its way (a busy actor)
// is so taken as heard when it came, as late as the hold-up.
class LiveAudioTimeline {
  public:
    explicit LiveAudioTimeline(std::uint32_t sampleRate)
        : sampleRate_(std::max<std::int64_t>(sampleRate, 1)) {}

    // `count` samples handed over at `now`, the newest of them captured just then.
    void fed(std::int64_t count, platform::Clock::SteadyTime now);
    // When the audio at `seconds` was captured; none before anything was fed or for a position
    // that is no number. Positions outside the fed audio are taken as its nearest end.
    std::optional<platform::Clock::SteadyTime> timeOf(double seconds) const;

  private:
    struct Anchor {
        std::int64_t sample = 0;
        platform::Clock::SteadyTime time{};
    };

    platform::Clock::Duration durationOf(std::int64_t samples) const;

    std::int64_t sampleRate_;
    std::int64_t total_ = 0;
    // One per stretch fed at the pace it plays: audio fed as it comes adds none.
    std::vector<Anchor> anchors_;
};

} // namespace velnote
