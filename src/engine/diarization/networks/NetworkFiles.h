#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velnote::platform::ml {
class ModelFile;
}

namespace diarith {

// The two speaker network files, found side by side in one folder.
struct SpeakerNetworkFiles {
    std::filesystem::path speakerEncoder; // "SpeakerEncoder.gguf"
    std::filesystem::path speechActivity; // "SpeechActivity.gguf"
};

// The folder that holds them, under each place searched.
inline constexpr const char* kSpeakerNetworksFolder = "speaker-networks";

// The folders searched, in order: `userCopy`/speaker-networks (the user's copy of the model
// repository, which takes precedence), $VELNOTE_RESOURCES_DIR/speaker-networks, the build's own
// converted copy, and share/velnote/speaker-networks beside this program's folder (an
// installation).
std::vector<std::filesystem::path>
speakerNetworkFolders(const std::optional<std::filesystem::path>& userCopy);

// The first of those folders that holds both files, from the files alone (nothing is read).
std::optional<SpeakerNetworkFiles>
speakerNetworksOnDisk(const std::optional<std::filesystem::path>& userCopy = std::nullopt);

// The same, else DiarithError::modelUnavailable naming the folders searched.
SpeakerNetworkFiles findSpeakerNetworks(const std::optional<std::filesystem::path>& userCopy = std::nullopt);

// Loads and checks one network file of `architecture`. Throws DiarithError::modelUnavailable
// naming the file and the fault: missing, truncated, altered, weights not finite, or of another
// architecture.
std::shared_ptr<const velnote::platform::ml::ModelFile> loadNetworkFile(const std::filesystem::path& file,
                                                                        const std::string& architecture);

// The float weights of the tensor `name` of a loaded network file.
const float* dataOf(const velnote::platform::ml::ModelFile& file, const std::string& name);

} // namespace diarith
