#pragma once

#include "platform/settings/SettingsStore.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace velnote {

// The frames of the latest versions' summary windows, one per session in the settings under
// "SummaryPreview-<session folder>": "x y width height use", where `use` counts the saves of all of
// them. Only the kKept frames saved last stay, so the settings do not grow with every session ever
// opened; a frame kept without a count (written before it had one) counts as saved before any that
// has one, and of those the later session folder stays. Counts that leave no room for the next one
// (edited by hand up to the largest value) are counted on again from a lower one, in their order.
struct SummaryWindowFrames {
    static constexpr std::size_t kKept = 100;
    static constexpr std::string_view kKeyPrefix = "SummaryPreview-";

    static std::string key(const std::filesystem::path& sessionDir);
    // Stores `frame` ("x y width height") under `key`, counted as the last saved, and removes the
    // frames beyond kKept.
    static void save(platform::SettingsStore& store, const std::string& key, const std::string& frame);
};

} // namespace velnote
