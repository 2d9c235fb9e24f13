#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace velnote {

// Where a channel's live text is cut: at the pauses of its audio. Each 0.1 s of audio is measured
// against the quietest of the twenty before it, across every cut, so the same audio is cut at the
// same places however its buffers arrive and whenever the passes run. Positions count samples from
// the start of the span not yet cut off, always at a whole 0.1 s.
class SpeechPauses {
  public:
    static constexpr std::int64_t kBufferSamples = 1600;
    // A pause this long after speech ends a phrase, and its text, cut in the pause's middle;
    // shorter ones are a breath.
    static constexpr std::int64_t kPhrasePauseBuffers = 5;
    // Speech this long without a phrase's pause is cut at its longest breath (the later of equals;
    // the quietest 0.1 s without one) after its first kShortestSpanBuffers.
    static constexpr std::int64_t kLongestSpanBuffers = 150;
    static constexpr std::int64_t kShortestSpanBuffers = 50;
    // Silence this long is cut, keeping its newest kKeptSilenceBuffers.
    static constexpr std::int64_t kLongestSilenceBuffers = 1200;
    static constexpr std::int64_t kKeptSilenceBuffers = 300;
    static constexpr float kSilenceThreshold = 0.3f;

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
    bool silent(std::size_t buffer) const;

    std::vector<float> partial_;
    std::deque<float> levels_;   // the span's, one per 0.1 s
    std::deque<float> averages_; // the newest twenty buffers' root mean squares, across cuts
};

} // namespace velnote
