#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velnote {

// A speech model the application can obtain: a variant the engine makes from a published
// checkpoint, with what it needs on disk and whether it is there.
struct SpeechModelOffer {
    std::string variant;             // "base", "tiny.en", "large-v3"
    std::int64_t downloadBytes = 0;  // the checkpoint's files, about; removed after the conversion
    std::int64_t convertedBytes = 0; // the variant folder made from them, about
    bool downloaded = false;         // its variant folder is complete on disk

    // Room the download needs while it runs: the checkpoint and the folder made from it.
    std::int64_t neededBytes() const { return downloadBytes + convertedBytes; }
    // "base (needs 530 MB on disk)", or "base (downloaded)".
    std::string label() const;
};

// The folder the engine keeps the variants of its default repository in, below the hub client's
// download base (its default when none is given).
std::filesystem::path speechVariantsFolder(const std::optional<std::filesystem::path>& downloadBase);

// Every variant of the published-checkpoint table, smallest first, each marked downloaded when its
// folder in `variantsFolder` is complete. Reads the disk.
std::vector<SpeechModelOffer> speechModelOffers(const std::filesystem::path& variantsFolder);

// The variants whose folders are complete in `variantsFolder`.
std::set<std::string> downloadedSpeechModels(const std::filesystem::path& variantsFolder);

} // namespace velnote
