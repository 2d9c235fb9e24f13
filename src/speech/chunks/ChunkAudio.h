#pragma once

#include <filesystem>
#include <vector>

namespace velnote {

// A chunk's audio as 16 kHz mono samples (channels summed); none for an empty file. A chunk longer
// than the recorder ever writes is refused with AudioFileError before its samples are read;
// otherwise throws as vocalith::AudioProcessor::loadAudioAsFloatArray.
std::vector<float> loadChunkSamples(const std::filesystem::path& chunk);

} // namespace velnote
