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

float chunkStartOffset(const std::filesystem::path& chunk, std::size_t fallbackIndex) {
    const std::string name = chunk.filename().string();
    const auto number = numberInName(name);
    if (!number)
        return static_cast<float>(fallbackIndex) * 10.0f;
    if (static_cast<double>(*number) * 10.0 > kMaxChunkStartSeconds ||
        static_cast<double>(*number) * 10.0 < -kMaxChunkStartSeconds) {
        VelnoteLogger::transcribe().error(
            "chunk {} would start beyond 12 hours; placed at its list position {}", name, fallbackIndex);
        return static_cast<float>(fallbackIndex) * 10.0f;
    }
    return static_cast<float>(*number) * 10.0f;
}

} // namespace velnote
