#include "speech/live/LiveTranscriptText.h"

#include "platform/text/Characters.h"
#include "platform/text/Split.h"
#include "platform/text/Whitespace.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace velnote {

std::string liveTimePrefix(std::chrono::steady_clock::duration elapsed) {
    const auto seconds =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    std::array<char, 48> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "[%02lld:%02lld] ", seconds / 60, seconds % 60);
    return buffer.data();
}

namespace {

// The seconds of a "[mm:ss] " prefix; none for a line without one.
std::optional<long long> prefixSeconds(std::string_view line) {
    if (line.size() < 8 || line.front() != '[')
        return std::nullopt;
    const std::size_t colon = line.find(':');
    const std::size_t close = line.find("] ");
    if (colon == std::string_view::npos || close == std::string_view::npos || colon > close || colon < 3 ||
        close - colon != 3)
        return std::nullopt;
    long long minutes = 0;
    for (const char c : line.substr(1, colon - 1)) {
        if (c < '0' || c > '9' || minutes > 1'000'000'000)
            return std::nullopt;
        minutes = minutes * 10 + (c - '0');
    }
    const char tens = line[colon + 1];
    const char ones = line[colon + 2];
    if (tens < '0' || tens > '5' || ones < '0' || ones > '9')
        return std::nullopt;
    return minutes * 60 + (tens - '0') * 10 + (ones - '0');
}

} // namespace

std::size_t spokenOrderPosition(const std::vector<std::string>& lines, std::string_view line) {
    const std::optional<long long> seconds = prefixSeconds(line);
    std::size_t position = lines.size();
    if (!seconds)
        return position;
    while (position > 0) {
        const std::optional<long long> before = prefixSeconds(lines[position - 1]);
        if (!before || *before <= *seconds)
            break;
        --position;
    }
    return position;
}

bool shouldAcceptInterimText(std::string_view text) {
    if (platform::characterCount(text) < 2) {
        return false;
    }
    const std::string trimmed = platform::trimWhitespace(text);
    static constexpr std::array<std::string_view, 8> kMarks{".", ",", "。", "、", "?", "!", "？", "！"};
    const auto characters = platform::splitCharacters(trimmed);
    return std::any_of(characters.begin(), characters.end(), [](std::string_view character) {
        return std::find(kMarks.begin(), kMarks.end(), character) == kMarks.end();
    });
}

std::string joinedSegmentTexts(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        const std::string part = platform::trimWhitespace(text);
        const bool mark = part.size() >= 2 && part.front() == '[' && part.back() == ']';
        if (!part.empty() && !mark)
            joined = platform::joinedAsWords(joined, part);
    }
    return joined;
}

std::string joinedInterimTexts(const std::string& micText, const std::string& sysText) {
    if (micText.empty() || sysText.empty()) {
        return micText + sysText;
    }
    return micText + " / " + sysText;
}

std::string transcriptTail(const std::vector<std::string>& lines, std::size_t maxCharacters) {
    // Only as many lines from the end as can reach into the last maxCharacters characters.
    std::size_t characters = 0;
    auto first = lines.end();
    while (first != lines.begin() && characters <= maxCharacters) {
        --first;
        characters += platform::characterCount(*first) + 1;
    }
    const std::string text = platform::joined(std::vector<std::string>(first, lines.end()), "\n");
    const auto pieces = platform::splitCharacters(text);
    if (pieces.size() <= maxCharacters) {
        return text;
    }
    const auto start = pieces[pieces.size() - maxCharacters].data() - text.data();
    return text.substr(static_cast<std::size_t>(start));
}

} // namespace velnote
