#include "engine/speech/models/ModelMemory.h"

#include "engine/speech/models/ModelUtilities.h"
#include "platform/ml/model/ModelError.h"
#include "platform/ml/model/ModelFile.h"

#include <algorithm>
#include <variant>

namespace vocalith {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kAudioBytes = std::uint64_t{80} << 20;
constexpr std::uint64_t kBytesPerWidth = std::uint64_t{64} << 10;
constexpr std::uint64_t kWindowsBeside = 4;

std::optional<std::uint64_t> encoderWidth(const fs::path& folder) {
    try {
        const auto config =
            velnote::platform::ml::ModelFile::readConfig(detectModelURL(folder, "AudioEncoder"));
        if (const auto* encoder = std::get_if<velnote::platform::ml::AudioEncoderConfig>(&config))
            return static_cast<std::uint64_t>(encoder->width);
    } catch (const velnote::platform::ml::ModelError&) {
    }
    return std::nullopt;
}

std::uint64_t filesBytes(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error))
            total += it->file_size(error);
    return total;
}

} // namespace

std::optional<std::uint64_t> memoryToRun(const fs::path& variantFolder, int windows) {
    const auto width = encoderWidth(variantFolder);
    if (!width)
        return std::nullopt;
    const auto count = static_cast<std::uint64_t>(std::max(windows, 1)) + kWindowsBeside;
    return filesBytes(variantFolder) + kAudioBytes + *width * kBytesPerWidth * count;
}

} // namespace vocalith
