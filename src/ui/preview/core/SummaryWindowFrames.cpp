#include "ui/preview/core/SummaryWindowFrames.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <vector>

namespace velnote {
namespace {

struct SavedFrame {
    std::string key;
    std::uint64_t use = 0;
};

// The count after the four numbers of a frame; 0 for a frame without one or a damaged value.
std::uint64_t useOf(const platform::SettingsValue& value) {
    const auto* text = value.get<std::string>();
    if (text == nullptr)
        return 0;
    std::istringstream in(*text);
    long long x = 0, y = 0, width = 0, height = 0;
    std::uint64_t use = 0;
    if (!(in >> x >> y >> width >> height >> use))
        return 0;
    return use;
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
        const std::uint64_t use = useOf(value);
        lastUse = std::max(lastUse, use);
        if (other != key)
            others.push_back({other, use});
    }
    store.set(key, frame + " " + std::to_string(lastUse + 1));
    if (others.size() < kKept)
        return;
    // Saved last first; the later session folder first among equal counts.
    std::sort(others.begin(), others.end(), [](const SavedFrame& a, const SavedFrame& b) {
        return a.use != b.use ? a.use > b.use : a.key > b.key;
    });
    std::vector<std::string> dropped;
    for (std::size_t i = kKept - 1; i < others.size(); ++i)
        dropped.push_back(others[i].key);
    store.removeKeys(dropped);
}

} // namespace velnote
