#include "ui/preview/core/SummaryWindowFrames.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <vector>

namespace velnote {
namespace {

struct SavedFrame {
    std::string key;
    std::string frame; // "x y width height"; empty for a damaged value
    std::uint64_t use = 0;
};

// The frame and the count after its four numbers; count 0 for a frame without one or a damaged
// value.
SavedFrame savedFrame(const std::string& key, const platform::SettingsValue& value) {
    const auto* text = value.get<std::string>();
    if (text == nullptr)
        return {key, "", 0};
    std::istringstream in(*text);
    long long x = 0, y = 0, width = 0, height = 0;
    if (!(in >> x >> y >> width >> height))
        return {key, "", 0};
    std::ostringstream frame;
    frame << x << ' ' << y << ' ' << width << ' ' << height;
    std::uint64_t use = 0;
    if (!(in >> use))
        use = 0;
    return {key, frame.str(), use};
}

// Makes room for the next count where the counts saved reach the largest one (a hand-edited value):
// the first frames of `saved` (saved last first) up to the first one whose count leaves room for
// them and the next are counted on from that count, in their order. Written oldest first, so that
// a process ended midway leaves the order as it was. Gives the highest count now held.
std::uint64_t makeRoom(platform::SettingsStore& store, std::vector<SavedFrame>& saved, std::size_t kept) {
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    const auto countAt = [&](std::size_t i) { return i < kept ? saved[i].use : 0; };
    std::size_t first = 0;
    while (countAt(first) > kLargest - first - 1)
        ++first;
    const std::uint64_t base = countAt(first);
    for (std::size_t i = first; i-- > 0;) {
        saved[i].use = base + (first - i);
        store.set(saved[i].key, saved[i].frame + " " + std::to_string(saved[i].use));
    }
    return base + first;
}

} // namespace

std::string SummaryWindowFrames::key(const std::filesystem::path& sessionDir) {
    return std::string(kKeyPrefix) + sessionDir.filename().string();
}

void SummaryWindowFrames::save(platform::SettingsStore& store, const std::string& key,
                               const std::string& frame) {
    std::vector<SavedFrame> others;
    std::uint64_t lastUse = 0;
    for (const auto& [other, value] : store.storedValues(kKeyPrefix)) {
        SavedFrame saved = savedFrame(other, value);
        lastUse = std::max(lastUse, saved.use);
        if (other != key)
            others.push_back(std::move(saved));
    }
    // Saved last first; the later session folder first among equal counts.
    std::sort(others.begin(), others.end(), [](const SavedFrame& a, const SavedFrame& b) {
        return a.use != b.use ? a.use > b.use : a.key > b.key;
    });
    const std::size_t kept = std::min(others.size(), kKept - 1);
    if (lastUse == std::numeric_limits<std::uint64_t>::max())
        lastUse = makeRoom(store, others, kept);
    store.set(key, frame + " " + std::to_string(lastUse + 1));
    std::vector<std::string> dropped;
    for (std::size_t i = kept; i < others.size(); ++i)
        dropped.push_back(others[i].key);
    if (!dropped.empty())
        store.removeKeys(dropped);
}

} // namespace velnote
