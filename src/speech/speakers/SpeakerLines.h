#pragma once

#include "engine/speech/transcription/TranscriptionSegment.h"
#include "processing/transcription/SpeechProcessingPipeline.h"
#include "speech/speakers/SpeakerTurns.h"

#include <string>
#include <vector>

namespace velnote {

// One transcript line and who says it.
struct SpeakerLine {
    float start = 0; // seconds on the track
    std::string text;
    std::string speaker; // "SPEAKER_nn", or "SPEAKER_??"

    bool operator==(const SpeakerLine&) const = default;
};

// "SPEAKER_nn" (at least two digits) of the turn overlapping [start, end] most, the first on a
// tie; "SPEAKER_??" when none overlaps or the best has no single speaker.
std::string speakerLabel(float start, float end, const SpeakerTurns& turns);

// The segment as lines, split where its words change speaker. A word belongs to the turn it
// overlaps most (the earlier one on a tie, so a word ending exactly at a change stays before it);
// a word of no length to the turn it lies in; a word no turn reaches to the word before it (at the
// start, the first word a turn reaches). The first line starts with the segment, each later one
// with its first word, kept between the line before it and the segment's end, and a split-off line's text is
// its words' through `sanitizer` (trimmed only when empty); lines it empties are left out.
//
// One line with the segment's text and start, spoken by its words' speaker, when they all have
// one; by speakerLabel of the segment when it has no words or no turn reaches them.
std::vector<SpeakerLine> speakerLines(const vocalith::TranscriptionSegment& segment,
                                      const SpeakerTurns& turns, const TextSanitizer& sanitizer);

} // namespace velnote
