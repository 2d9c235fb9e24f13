#include "ui/models/core/SpeechModelOffers.h"

#include "engine/speech/Vocalith.h"
#include "engine/speech/models/PublishedCheckpoints.h"
#include "platform/text/ByteCountText.h"
#include "session/l10n/L10n.h"

#include <algorithm>

namespace velnote {

std::string SpeechModelOffer::label() const {
    if (downloaded)
        return speechModelLabel(variant, downloadBytes, true);
    return L10n::localized(
        "L10n.ModelManagement.offerSizeNeeds", "%@ (%@ download, needs %@ on disk)",
        {variant, platform::formatByteCount(downloadBytes), platform::formatByteCount(neededBytes())});
}

std::string speechModelLabel(const std::string& variant, std::int64_t downloadBytes,
                             std::optional<bool> onDisk) {
    if (!onDisk)
        return L10n::localized("L10n.Preferences.whisperModelSize", "%@ (%@)",
                               {variant, platform::formatByteCount(downloadBytes)});
    if (*onDisk)
        return L10n::localized("L10n.Preferences.whisperModelOnDisk", "%@ (%@, on disk)",
                               {variant, platform::formatByteCount(downloadBytes)});
    return L10n::localized("L10n.Preferences.whisperModelDownloadSize", "%@ (%@ download)",
                           {variant, platform::formatByteCount(downloadBytes)});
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

std::vector<std::pair<std::string, std::string>>
speechModelChoices(const std::string& current, const std::optional<std::set<std::string>>& downloaded) {
    std::vector<std::pair<std::string, std::string>> choices;
    for (const vocalith::PublishedCheckpoint& checkpoint : vocalith::publishedCheckpoints()) {
        const std::string& name = checkpoint.variant;
        const std::optional<bool> onDisk =
            downloaded ? std::optional<bool>(downloaded->contains(name)) : std::nullopt;
        choices.emplace_back(speechModelLabel(name, checkpoint.downloadBytes, onDisk), name);
    }
    if (!current.empty() &&
        std::ranges::none_of(choices, [&current](const auto& choice) { return choice.second == current; }))
        choices.emplace_back(current, current);
    return choices;
}

} // namespace velnote
