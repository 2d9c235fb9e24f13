#include "engine/diarization/pipeline/SeekClips.h"

#include "engine/diarization/DiarithError.h"
#include "platform/logging/EngineLogging.h"

#include <cmath>
#include <limits>
#include <string>

namespace diarith {

std::vector<SeekClip> seekClips(std::int64_t contentFrames, const PyannoteDiarizationOptions* options) {
    constexpr float kSampleRate = 16000.0f;
    std::vector<std::int64_t> points;
    for (float time : options ? options->clipTimestamps : std::vector<float>{}) {
        const float sample = time * kSampleRate;
        if (!std::isfinite(sample) ||
            std::fabs(sample) > static_cast<float>(std::numeric_limits<std::int32_t>::max()) * 64)
            throw DiarithError::invalidConfiguration("Clip timestamp " + basalith::Logging::toLogText(time) +
                                                     " is not a time within the audio");
        points.push_back(std::lround(sample));
    }
    if (points.empty())
        points.push_back(0);
    if (points.size() % 2 == 1)
        points.push_back(contentFrames);
    std::vector<SeekClip> clips;
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
        const SeekClip clip{points[i], points[i + 1]};
        if (clip.start < 0 || clip.start > clip.end || clip.end > contentFrames)
            throw DiarithError::invalidConfiguration(
                "Clip from sample " + std::to_string(clip.start) + " to " + std::to_string(clip.end) +
                " is not a range within the audio's " + std::to_string(contentFrames) + " samples");
        clips.push_back(clip);
    }
    return clips;
}

} // namespace diarith
