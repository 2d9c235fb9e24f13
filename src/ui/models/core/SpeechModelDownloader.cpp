#include "ui/models/core/SpeechModelDownloader.h"

#include "engine/foundation/HubClient.h"
#include "engine/speech/Constants.h"
#include "engine/speech/Vocalith.h"
#include "engine/speech/WhisperError.h"
#include "engine/speech/models/PublishedCheckpoints.h"
#include "ui/models/core/SpeechModelOffers.h"

#include <cstdint>

namespace velnote {
namespace fs = std::filesystem;

HubSpeechModelDownloader::HubSpeechModelDownloader() : HubSpeechModelDownloader(Settings{}) {}

HubSpeechModelDownloader::HubSpeechModelDownloader(Settings settings) : settings_(std::move(settings)) {}

fs::path HubSpeechModelDownloader::variantsFolder() const {
    return speechVariantsFolder(settings_.downloadBase);
}

SpeechModelDownloadPlan HubSpeechModelDownloader::plan(const std::string& variant,
                                                       const std::stop_token& stop) {
    const vocalith::PublishedCheckpoint* checkpoint = vocalith::findPublishedCheckpoint(variant);
    if (checkpoint == nullptr)
        throw vocalith::WhisperError::modelsUnavailable("No published checkpoint for " + variant);
    const basalith::HubClient client(basalith::HubClientOptions{
        .downloadBase = settings_.downloadBase,
        .endpoint = settings_.endpoint.value_or(std::string(vocalith::Constants::defaultRemoteEndpoint))});
    SpeechModelDownloadPlan plan;
    const fs::path root = client.localRepoLocation(checkpoint->repo);
    for (const basalith::HubFile& file :
         client.listFileEntries(checkpoint->repo, "main", vocalith::checkpointFileNames(), stop)) {
        if (!file.size || *file.size < 0) {
            plan.totalBytes = 0; // one size unknown: no total to show
            plan.presentBytes.clear();
            break;
        }
        plan.totalBytes = *file.size > INT64_MAX - plan.totalBytes ? INT64_MAX : plan.totalBytes + *file.size;
        std::error_code error;
        if (const auto size = fs::file_size(root / file.path, error);
            !error && size == static_cast<std::uintmax_t>(*file.size))
            plan.presentBytes[file.path] = *file.size;
    }
    return plan;
}

void HubSpeechModelDownloader::download(const std::string& variant,
                                        const basalith::ProgressCallback& progress,
                                        const std::stop_token& stop) {
    vocalith::Vocalith::download(
        variant, settings_.downloadBase, false, vocalith::Vocalith::kDefaultModelRepo, std::nullopt,
        settings_.endpoint.value_or(std::string(vocalith::Constants::defaultRemoteEndpoint)), progress, stop);
}

} // namespace velnote
