#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace velnote {

// Where a channel's live text is cut: at the pauses of its audio. Each 0.1 s of audio is voice
// when it is more than kVoiceAboveFloorDb louder than the quietest 0.1 s of the 30 s before it
// (across every cut; -70 dBFS at the least, as digital silence is no room's floor), so the same
// audio is cut at the same places however its buffers arrive and whenever the passes run, and a
// quiet voice far from the microphone is still voice. Positions count samples from the start of
// the span not yet cut off, always at a whole 0.1 s.
class SpeechPauses {
  public:
    static constexpr std::int64_t kBufferSamples = 1600;
    // A pause this long after speech ends a phrase, and its text, cut in the pause's middle;
    // shorter ones are a breath.
    static constexpr std::int64_t kPhrasePauseBuffers = 4;
    // Speech this long without a phrase's pause is cut in the middle of its longest breath (the
    // later of equals) after its first kShortestSpanBuffers, at its end without one.
    static constexpr std::int64_t kLongestSpanBuffers = 150;
    static constexpr std::int64_t kShortestSpanBuffers = 50;
    // Silence this long is cut, keeping its newest kKeptSilenceBuffers.
    static constexpr std::int64_t kLongestSilenceBuffers = 1200;
    static constexpr std::int64_t kKeptSilenceBuffers = 300;
    static constexpr float kVoiceAboveFloorDb = 12;
    static constexpr float kLowestFloorDb = -70;

    struct Cut {
        std::int64_t at = 0; // samples
        bool speech = false; // voice was heard before it
        bool operator==(const Cut&) const = default;
    };

    // More of the channel's audio, in pieces of any size.
    void add(std::span<const float> samples);
    // The first cut the measured audio holds, if any.
    std::optional<Cut> next() const;
    // Whether voice was heard in the span.
    bool hasVoice() const;
    // Forgets the span's first `samples` (rounded down to a whole 0.1 s).
    void dropFront(std::int64_t samples);

  private:
    void measure(std::span<const float> buffer);
    std::optional<std::int64_t> firstVoice() const;
    bool silent(std::size_t buffer) const { return !voiced_[buffer]; }

    std::vector<float> partial_;
    std::deque<bool> voiced_;  // the span's, one per 0.1 s
    std::deque<float> levels_; // the newest 30 s of buffers' levels in dBFS, across cuts
};

} // namespace velnote
