#include "speech/chunks/ChunkAudio.h"

#include "audio/AudioChunkLength.h"
#include "engine/speech/audio/AudioProcessor.h"

namespace velnote {

std::vector<float> loadChunkSamples(const std::filesystem::path& chunk) {
    AudioChunkLength::check(chunk);
    return vocalith::AudioProcessor::loadAudioAsFloatArray(chunk.string());
}

} // namespace velnote
