#pragma once

#include "engine/diarization/config/DiarizationOptions.h"

#include <cstdint>
#include <vector>

namespace diarith {

// A stretch of the buffer to diarize: sample indices, end exclusive.
struct SeekClip {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const SeekClip&) const = default;
};

// The clips of `options` (pairs of seconds; an odd count ends at the buffer's end), or the whole
// buffer of `contentFrames` samples. Throws DiarithError::invalidConfiguration for a time that is
// not finite or a clip that is not a range within the buffer.
std::vector<SeekClip> seekClips(std::int64_t contentFrames, const PyannoteDiarizationOptions* options);

} // namespace diarith
