#include "ui/models/core/SpeechModelOffers.h"

#include "engine/speech/Vocalith.h"
#include "engine/speech/models/PublishedCheckpoints.h"
#include "session/l10n/L10n.h"
#include "ui/models/core/ByteCountText.h"

#include <algorithm>

namespace velnote {

std::string SpeechModelOffer::label() const {
    if (downloaded)
        return L10n::localized("L10n.ModelManagement.offerDownloaded", "%@ (downloaded)", {variant});
    return L10n::localized("L10n.ModelManagement.offerNeeds", "%@ (needs %@ on disk)",
                           {variant, formatByteCount(neededBytes())});
}

std::vector<SpeechModelOffer> speechModelOffers(const std::optional<std::filesystem::path>& downloadBase) {
    std::vector<SpeechModelOffer> offers;
    for (const vocalith::PublishedCheckpoint& checkpoint : vocalith::publishedCheckpoints()) {
        offers.push_back(
            {.variant = checkpoint.variant,
             .downloadBytes = checkpoint.downloadBytes,
             .convertedBytes = checkpoint.convertedBytes,
             .downloaded =
                 vocalith::Vocalith::localVariantFolder(checkpoint.variant, downloadBase).has_value()});
    }
    return offers;
}

std::set<std::string> downloadedSpeechModels(const std::optional<std::filesystem::path>& downloadBase) {
    std::set<std::string> names;
    for (const SpeechModelOffer& offer : speechModelOffers(downloadBase)) {
        if (offer.downloaded)
            names.insert(offer.variant);
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> speechModelChoices(const std::string& current,
                                                                    const std::set<std::string>& downloaded) {
    std::vector<std::pair<std::string, std::string>> choices;
    for (const vocalith::PublishedCheckpoint& checkpoint : vocalith::publishedCheckpoints()) {
        const std::string& name = checkpoint.variant;
        choices.emplace_back(
            downloaded.contains(name)
                ? L10n::localized("L10n.Preferences.whisperModelDownloaded", "%@ (downloaded)", {name})
                : name,
            name);
    }
    if (!current.empty() &&
        std::ranges::none_of(choices, [&current](const auto& choice) { return choice.second == current; }))
        choices.emplace_back(current, current);
    return choices;
}

} // namespace velnote
