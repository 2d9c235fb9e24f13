#pragma once

#include "engine/diarization/result/SpeakerSegment.h"

#include <cstddef>
#include <vector>

namespace velnote {

// The speaker turns of one diarization, ordered by start, so that a word of the transcript looks
// only at the turns near it: a long recording has many thousands of turns and of words, and every
// word looking at every turn cost their product (minutes for a day's recording). Keeps pointers
// into the turns handed in, which must outlive it. Read-only once made; any thread.
class SpeakerTurns {
  public:
    explicit SpeakerTurns(const std::vector<diarith::SpeakerSegment>& turns);

    // The turn overlapping [start, end] for the longest time, the first of the list handed in on a
    // tie; nullptr when none overlaps (touching is no overlap) or the span is empty or not a number.
    const diarith::SpeakerSegment* mostOverlapping(float start, float end) const;
    // The first turn of the list with start <= time < end; nullptr when none.
    const diarith::SpeakerSegment* containing(float time) const;

  private:
    struct Turn {
        float start;
        float end;
        std::size_t order; // its place in the list handed in
        const diarith::SpeakerSegment* segment;
    };

    // Calls `visit` with every turn among the first `count` (by start) that ends after `time`.
    template <typename Visit> void forEachEndingAfter(float time, std::size_t count, Visit visit) const;
    template <typename Visit>
    void visitNode(std::size_t node, std::size_t first, std::size_t width, float time, std::size_t count,
                   Visit& visit) const;

    // Only turns that last (start < end): no other one can overlap or contain anything.
    std::vector<Turn> byStart_;
    // A binary tree over byStart_ (leaves from index leaves_ on): each node the latest end below it.
    std::vector<float> latestEnd_;
    std::size_t leaves_ = 1;
};

} // namespace velnote
