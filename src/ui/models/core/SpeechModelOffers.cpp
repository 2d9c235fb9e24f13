#include "ui/models/core/SpeechModelOffers.h"

#include "engine/foundation/HubClient.h"
#include "engine/speech/Vocalith.h"
#include "engine/speech/models/CheckpointDownload.h"
#include "engine/speech/models/PublishedCheckpoints.h"
#include "session/l10n/L10n.h"
#include "ui/models/core/ByteCountText.h"

namespace velnote {

std::string SpeechModelOffer::label() const {
    if (downloaded)
        return L10n::localized("L10n.ModelManagement.offerDownloaded", "%@ (downloaded)", {variant});
    return L10n::localized("L10n.ModelManagement.offerNeeds", "%@ (needs %@ on disk)",
                           {variant, formatByteCount(neededBytes())});
}

std::filesystem::path speechVariantsFolder(const std::optional<std::filesystem::path>& downloadBase) {
    return basalith::HubClient(basalith::HubClientOptions{.downloadBase = downloadBase, .offline = true})
        .localRepoLocation(vocalith::Vocalith::kDefaultModelRepo);
}

std::vector<SpeechModelOffer> speechModelOffers(const std::filesystem::path& variantsFolder) {
    std::vector<SpeechModelOffer> offers;
    for (const vocalith::PublishedCheckpoint& checkpoint : vocalith::publishedCheckpoints()) {
        offers.push_back(
            {.variant = checkpoint.variant,
             .downloadBytes = checkpoint.downloadBytes,
             .convertedBytes = checkpoint.convertedBytes,
             .downloaded = vocalith::isCompleteVariantFolder(variantsFolder / checkpoint.folderName())});
    }
    return offers;
}

std::set<std::string> downloadedSpeechModels(const std::filesystem::path& variantsFolder) {
    std::set<std::string> names;
    for (const SpeechModelOffer& offer : speechModelOffers(variantsFolder)) {
        if (offer.downloaded)
            names.insert(offer.variant);
    }
    return names;
}

} // namespace velnote
