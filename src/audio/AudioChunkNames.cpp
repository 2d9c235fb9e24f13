#include "audio/AudioChunkNames.h"

#include "platform/fs/Files.h"
#include "platform/text/CaseMapping.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <tuple>

namespace velnote {
namespace fs = std::filesystem;

bool AudioChunkNames::isWav(const fs::path& path) {
    return platform::asciiLowercased(path.extension().string()) == ".wav";
}

std::string AudioChunkNames::chunkFileName(std::string_view prefix, std::int64_t number) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%04lld", static_cast<long long>(number));
    return std::string(prefix) + digits + ".wav";
}

std::optional<std::int64_t> AudioChunkNames::chunkNumber(const fs::path& chunk, std::string_view prefix) {
    const std::string name = chunk.filename().string();
    const auto dot = name.rfind('.');
    if (!name.starts_with(prefix) || dot == std::string::npos || dot <= prefix.size())
        return std::nullopt;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + dot;
    if (*first == '+' && last - first > 1 && first[1] != '-')
        ++first; // a leading sign is part of a decimal integer's text
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last || first == last)
        return std::nullopt;
    return number;
}

std::vector<fs::path> AudioChunkNames::chunkFiles(const std::vector<fs::path>& files,
                                                  std::string_view prefix) {
    std::vector<fs::path> chunks;
    for (const auto& file : files) {
        if (file.filename().string().starts_with(prefix) && isWav(file))
            chunks.push_back(file);
    }
    // By number: past "mic_9999.wav" (nearly 28 hours) the names grow a digit, and "mic_10000.wav"
    // would sort before it. A name without a number comes after those with one.
    const auto order = [prefix](const fs::path& chunk) {
        const auto number = chunkNumber(chunk, prefix);
        return std::tuple(!number.has_value(), number.value_or(0), chunk.filename().string());
    };
    std::stable_sort(chunks.begin(), chunks.end(),
                     [&](const auto& a, const auto& b) { return order(a) < order(b); });
    return chunks;
}

bool AudioChunkNames::holdsRecording(const std::filesystem::path& sessionDir) {
    std::error_code unlistable;
    const auto files =
        platform::listDirectory(sessionDir / "audio", platform::HiddenEntries::skip, unlistable);
    return !chunkFiles(files, micPrefix).empty() || !chunkFiles(files, sysPrefix).empty();
}

} // namespace velnote
