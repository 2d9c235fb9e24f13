#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velnote {

// A speech model the application can obtain: a variant the engine makes from a published
// checkpoint, with what it needs on disk and whether it is there.
struct SpeechModelOffer {
    std::string variant;             // "base", "tiny.en", "large-v3"
    std::int64_t downloadBytes = 0;  // the checkpoint's files, about; removed after the conversion
    std::int64_t convertedBytes = 0; // the variant folder made from them, about
    bool downloaded = false;         // the engine loads its folder as it stands, without the network

    // Room the download needs while it runs: the checkpoint and the folder made from it.
    std::int64_t neededBytes() const { return downloadBytes + convertedBytes; }
    // "base (293 MB download, needs 530 MB on disk)", or "base (293 MB, on disk)".
    std::string label() const;
};

// A speech model as its pickers show it: "medium (3.06 GB download)", "medium (3.06 GB, on disk)",
// or "medium (3.06 GB)" while the disk has not been looked at.
std::string speechModelLabel(const std::string& variant, std::int64_t downloadBytes,
                             std::optional<bool> onDisk);

// Every variant of the published-checkpoint table, smallest first, each marked downloaded when the
// engine finds its folder whole below the hub client's `downloadBase` (its default when none is
// given), by the rule it uses offline. Reads the disk.
std::vector<SpeechModelOffer> speechModelOffers(const std::optional<std::filesystem::path>& downloadBase);

// The variants the engine would use as they stand on disk.
std::set<std::string> downloadedSpeechModels(const std::optional<std::filesystem::path>& downloadBase);

// A speech model picker's entries (text, stored value): the table's variants, smallest first, each
// with its download size and, once `downloaded` is known, whether it is on disk
// (speechModelLabel). A `current` value the table lacks comes last as it stands, so a stored name
// no longer offered is shown and kept until the user picks another.
std::vector<std::pair<std::string, std::string>>
speechModelChoices(const std::string& current,
                   const std::optional<std::set<std::string>>& downloaded = std::nullopt);

} // namespace velnote
