#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velnote {

// Throws SpeechModelNeedsMoreMemoryError, naming `model`, when loading its variant folder and
// running `windows` windows at once need more memory than the system can give (`availableMemory`;
// empty: platform::availableMemory). A folder whose encoder cannot be read is left to the load.
void requireMemoryToRun(const std::string& model, const std::filesystem::path& variantFolder, int windows,
                        const std::function<std::optional<std::uint64_t>()>& availableMemory);

} // namespace velnote
