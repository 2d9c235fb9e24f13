#include "speech/chunks/ChunkOffset.h"

#include "audio/AudioChunkNames.h"
#include "session/VelnoteLogger.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velnote {
namespace {

// The number after the name's last "_": chunk names are "<prefix>_<number>.wav", and the mixed
// track's prefix holds underscores of its own.
std::optional<std::int64_t> numberInName(const std::string& name) {
    const auto underscore = name.rfind('_');
    if (underscore == std::string::npos)
        return std::nullopt;
    return AudioChunkNames::chunkNumber(name, std::string_view(name).substr(0, underscore + 1));
}

} // namespace

double chunkStartOffset(const std::filesystem::path& chunk, std::size_t fallbackIndex) {
    const std::string name = chunk.filename().string();
    const auto number = numberInName(name);
    const double byPosition = static_cast<double>(fallbackIndex) * 10.0;
    if (!number)
        return byPosition;
    const double byNumber = static_cast<double>(*number) * 10.0;
    if (byNumber > kMaxChunkStartSeconds || byNumber < -kMaxChunkStartSeconds) {
        VelnoteLogger::transcribe().error(
            "chunk {} would start beyond a week; placed at its list position {}", name, fallbackIndex);
        return byPosition;
    }
    return byNumber;
}

} // namespace velnote
