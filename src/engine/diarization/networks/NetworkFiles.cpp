#include "engine/diarization/networks/NetworkFiles.h"

#include "engine/diarization/DiarithError.h"
#include "platform/ml/model/ModelConfig.h"
#include "platform/ml/model/ModelError.h"
#include "platform/ml/model/ModelFile.h"

#include <cstdlib>
#include <ggml.h>
#include <system_error>

namespace diarith {

namespace fs = std::filesystem;
namespace ml = velnote::platform::ml;

namespace {

bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

} // namespace

std::vector<fs::path> speakerNetworkFolders(const std::optional<fs::path>& userCopy) {
    std::vector<fs::path> folders;
    if (userCopy)
        folders.push_back(*userCopy / kSpeakerNetworksFolder);
    if (const char* dir = std::getenv("VELNOTE_RESOURCES_DIR"); dir != nullptr && *dir != '\0')
        folders.push_back(fs::path(dir) / kSpeakerNetworksFolder);
#ifdef VELNOTE_BUILD_SPEAKER_NETWORKS_DIR
    folders.emplace_back(VELNOTE_BUILD_SPEAKER_NETWORKS_DIR);
#endif
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error)
        folders.push_back(program.parent_path().parent_path() / "share" / "velnote" / kSpeakerNetworksFolder);
    return folders;
}

std::optional<SpeakerNetworkFiles> speakerNetworksOnDisk(const std::optional<fs::path>& userCopy) {
    for (const auto& folder : speakerNetworkFolders(userCopy)) {
        SpeakerNetworkFiles files{folder / ml::kSpeakerEncoderFile, folder / ml::kSpeechActivityFile};
        if (isFile(files.speakerEncoder) && isFile(files.speechActivity))
            return files;
    }
    return std::nullopt;
}

SpeakerNetworkFiles findSpeakerNetworks(const std::optional<fs::path>& userCopy) {
    if (auto files = speakerNetworksOnDisk(userCopy))
        return *files;
    std::string searched;
    for (const auto& folder : speakerNetworkFolders(userCopy))
        searched += (searched.empty() ? "" : ", ") + folder.string();
    throw DiarithError::modelUnavailable("The speaker networks are not on this computer (searched " +
                                         searched + ")");
}

std::shared_ptr<const ml::ModelFile> loadNetworkFile(const fs::path& file, const std::string& architecture) {
    std::shared_ptr<const ml::ModelFile> model;
    try {
        model = ml::ModelFile::load(file);
    } catch (const ml::ModelError& e) {
        throw DiarithError::modelUnavailable("The speaker network " + file.string() +
                                             " cannot be loaded: " + e.what());
    }
    if (ml::architectureName(model->config()) != architecture)
        throw DiarithError::modelUnavailable("The speaker network " + file.string() + " is a " +
                                             ml::architectureName(model->config()) + " network, not a " +
                                             architecture + " network");
    return model;
}

const float* dataOf(const ml::ModelFile& file, const std::string& name) {
    return static_cast<const float*>(file.tensor(name)->data);
}

} // namespace diarith
