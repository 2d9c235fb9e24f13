#include "speech/chunks/ChunkAudio.h"

#include "audio/AudioChunkLength.h"
#include "engine/speech/audio/AudioProcessor.h"

#include <system_error>

namespace velnote {

std::vector<float> loadChunkSamples(const std::filesystem::path& chunk) {
    // A chunk created as the power went keeps no header: it holds no audio, as a bare header does.
    std::error_code error;
    if (std::filesystem::is_regular_file(chunk, error) && std::filesystem::file_size(chunk, error) == 0 &&
        !error)
        return {};
    AudioChunkLength::check(chunk);
    return vocalith::AudioProcessor::loadAudioAsFloatArray(chunk.string());
}

} // namespace velnote
