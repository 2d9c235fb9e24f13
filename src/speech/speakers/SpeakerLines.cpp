#include "speech/speakers/SpeakerLines.h"

#include "platform/text/Whitespace.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace velnote {
namespace {

std::string labelOf(const diarith::SpeakerSegment* turn) {
    const auto speaker = turn ? turn->speaker().speakerId() : std::nullopt;
    if (!speaker)
        return "SPEAKER_??";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "SPEAKER_%02lld", static_cast<long long>(*speaker));
    return buffer;
}

std::optional<std::string> wordSpeaker(const vocalith::WordTiming& word, const SpeakerTurns& turns) {
    const auto* turn =
        word.start < word.end ? turns.mostOverlapping(word.start, word.end) : turns.containing(word.start);
    return turn ? std::optional(labelOf(turn)) : std::nullopt;
}

// One label per word, the words no turn reaches taking their neighbour's; empty when no word has
// one.
std::vector<std::string> wordLabels(const std::vector<vocalith::WordTiming>& words,
                                    const SpeakerTurns& turns) {
    std::vector<std::optional<std::string>> found;
    for (const auto& word : words)
        found.push_back(wordSpeaker(word, turns));
    const auto first = std::find_if(found.begin(), found.end(), [](const auto& f) { return f.has_value(); });
    if (first == found.end())
        return {};
    std::vector<std::string> labels;
    std::string last = **first;
    for (const auto& label : found) {
        if (label)
            last = *label;
        labels.push_back(last);
    }
    return labels;
}

// A split-off line's start: its first word's, kept between the line before it and the segment's
// end, so that word times from a damaged cache entry cannot put lines out of order. NaN gives
// `earliest`.
float lineStart(float wordStart, float earliest, float segmentEnd) {
    if (!(wordStart >= earliest))
        return earliest;
    return std::min(wordStart, std::max(segmentEnd, earliest));
}

// Runs of consecutive words with one speaker, their texts joined as decoded.
std::vector<SpeakerLine> runsOf(const vocalith::TranscriptionSegment& segment,
                                const std::vector<std::string>& labels) {
    const auto& words = *segment.words;
    std::vector<SpeakerLine> runs;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (runs.empty())
            runs.push_back({segment.start, "", labels[i]});
        else if (labels[i] != runs.back().speaker)
            runs.push_back({lineStart(words[i].start, runs.back().start, segment.end), "", labels[i]});
        runs.back().text += words[i].word;
    }
    return runs;
}

} // namespace

std::string speakerLabel(float start, float end, const SpeakerTurns& turns) {
    return labelOf(turns.mostOverlapping(start, end));
}

std::vector<SpeakerLine> speakerLines(const vocalith::TranscriptionSegment& segment,
                                      const SpeakerTurns& turns, const TextSanitizer& sanitizer) {
    const auto labels = segment.words ? wordLabels(*segment.words, turns) : std::vector<std::string>{};
    if (labels.empty())
        return {{segment.start, segment.text, speakerLabel(segment.start, segment.end, turns)}};
    auto runs = runsOf(segment, labels);
    const SpeakerLine whole{segment.start, segment.text, runs.front().speaker};
    if (runs.size() == 1)
        return {whole};
    for (auto& run : runs)
        run.text = sanitizer ? sanitizer(run.text) : platform::trimWhitespace(run.text);
    std::erase_if(runs, [](const SpeakerLine& run) { return run.text.empty(); });
    // Parts the sanitizer empties one by one were speech as a whole: it stays, undivided.
    if (runs.empty())
        return {whole};
    return runs;
}

} // namespace velnote
