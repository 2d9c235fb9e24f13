#pragma once

#include "engine/diarization/result/SpeakerSegment.h"

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <vector>

namespace velnote {

// A track's chunk files joined into one 16 kHz array for the diarization: every chunk at its place
// in the recording, or right after the chunk before it when that one ran longer. A stretch without
// audio of up to kLongestSilenceSeconds stays as silence; a longer one is heard as only that much
// silence, so a recording with hours missing costs memory for its audio alone. The diarization's
// turns go back onto the track's time line with trackTurns.
class JoinedTrack {
  public:
    static constexpr double kLongestSilenceSeconds = 3;

    // Throws the audio loader's error and platform::CancellationError. The array is allocated once,
    // at the length the chunks' headers give: growing it would hold the old and the new array at
    // once, twice a long track's memory.
    static JoinedTrack read(const std::vector<std::filesystem::path>& chunkPaths, std::stop_token stop);

    // How many samples read() will join, from the chunks' headers alone (a chunk whose header
    // cannot be read counts as empty: read() refuses it).
    static std::int64_t plannedLength(const std::vector<std::filesystem::path>& chunkPaths);

    const std::vector<float>& samples() const { return samples_; }

    // The turns, found on the joined array, at their times in the track: a turn's part in a
    // shortened silence is left out, so a turn across one becomes two. Each keeps its speaker.
    std::vector<diarith::SpeakerSegment> trackTurns(const std::vector<diarith::SpeakerSegment>& turns) const;

  private:
    // A run of the joined array that keeps the track's pace: no shortened silence inside it.
    struct Part {
        std::int64_t firstSample = 0;
        std::int64_t endSample = 0; // where a shortened silence starts, or the array's end
        double trackStart = 0;      // seconds in the track of firstSample
    };

    // Where a chunk at `trackOffset` goes in the array; opens a new part past a long silence.
    std::int64_t place(double trackOffset);
    void append(double trackOffset, const std::vector<float>& chunk);

    std::vector<float> samples_;
    std::int64_t length_ = 0; // the array's length so far, also where only the length is planned
    std::vector<Part> parts_{Part{}};
};

} // namespace velnote
