#include "speech/ondevice/UnheardSpeech.h"

#include "engine/speech/audio/VoiceActivityDetector.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

namespace velnote {
namespace {

constexpr float kSamplesPerSecond = 16000;

// Silence kept on either side of the voice decoded again.
constexpr float kMarginSeconds = 0.5f;

// A span of the audio, in seconds.
struct AudioSpan {
    float start = 0;
    float end = 0;
};

// A segment with the result it came from.
struct PlacedSegment {
    std::size_t result = 0;
    vocalith::TranscriptionSegment segment;
};

// A span found, and where its text goes: before word `word` of flat segment `segment` (the end
// when `segment` is past the last).
struct WordlessGap {
    AudioSpan span;
    std::size_t segment = 0;
    std::size_t word = 0;
};

bool hasWords(const std::vector<PlacedSegment>& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [](const PlacedSegment& e) { return e.segment.words.has_value(); });
}

std::vector<PlacedSegment> flattened(const std::vector<vocalith::TranscriptionResultPtr>& results) {
    std::vector<PlacedSegment> entries;
    for (std::size_t r = 0; r < results.size(); ++r)
        for (auto& segment : results[r]->segments())
            entries.push_back({r, std::move(segment)});
    return entries;
}

std::vector<float> samplesIn(const std::vector<float>& samples, AudioSpan span) {
    const auto at = [&](float seconds) {
        const double index = static_cast<double>(seconds) * kSamplesPerSecond;
        const auto size = static_cast<double>(samples.size());
        return static_cast<std::ptrdiff_t>(index >= 0 ? std::min(index, size) : 0.0);
    };
    return {samples.begin() + at(span.start), samples.begin() + at(span.end)};
}

// The part of `span` from its first voiced frame to its last, with a margin of silence the model
// hears as a pause; none when it holds too little voice. The whole span would start the model on
// seconds of silence, where it tends to write a stock phrase in place of the speech.
std::optional<AudioSpan> voicedPart(const std::vector<float>& samples, AudioSpan span) {
    const vocalith::EnergyVAD detector;
    const auto activity = detector.voiceActivity(samplesIn(samples, span));
    const auto frames = std::count(activity.begin(), activity.end(), true);
    const float frameSeconds = static_cast<float>(detector.frameLengthSamples()) / kSamplesPerSecond;
    if (static_cast<float>(frames) * frameSeconds < UnheardSpeech::kMinVoicedSeconds)
        return std::nullopt;
    const auto first = std::find(activity.begin(), activity.end(), true) - activity.begin();
    const auto last = activity.rend() - std::find(activity.rbegin(), activity.rend(), true);
    return AudioSpan{
        std::max(span.start, span.start + static_cast<float>(first) * frameSeconds - kMarginSeconds),
        std::min(span.end, span.start + static_cast<float>(last) * frameSeconds + kMarginSeconds)};
}

// Spans between words (a segment without word timings covers its whole time) long enough to
// hold a sentence.
std::vector<WordlessGap> wordlessSpans(const std::vector<PlacedSegment>& entries, float seconds) {
    std::vector<WordlessGap> gaps;
    float covered = 0;
    const auto cover = [&](float start, float end, std::size_t segment, std::size_t word) {
        if (start - covered >= UnheardSpeech::kMinSpanSeconds)
            gaps.push_back({{covered, start}, segment, word});
        covered = std::max(covered, end);
    };
    for (std::size_t s = 0; s < entries.size(); ++s) {
        const auto& segment = entries[s].segment;
        if (!segment.words || segment.words->empty()) {
            cover(segment.start, segment.end, s, 0);
            continue;
        }
        for (std::size_t w = 0; w < segment.words->size(); ++w)
            cover((*segment.words)[w].start, (*segment.words)[w].end, s, w);
    }
    cover(seconds, seconds, entries.size(), 0);
    return gaps;
}

float heldIn(float seconds, AudioSpan span) {
    return std::clamp(seconds, span.start, span.end);
}

// The decoded segments of `span`, moved from its own audio onto the whole.
std::vector<vocalith::TranscriptionSegment>
placedInSpan(const std::vector<vocalith::TranscriptionResultPtr>& decoded, AudioSpan span) {
    std::vector<vocalith::TranscriptionSegment> segments;
    for (const auto& result : decoded) {
        for (auto segment : result->segments()) {
            if (segment.text.find_first_not_of(' ') == std::string::npos)
                continue;
            segment.start = heldIn(segment.start + span.start, span);
            segment.end = heldIn(segment.end + span.start, span);
            if (segment.words)
                for (auto& word : *segment.words) {
                    word.start = heldIn(word.start + span.start, span);
                    word.end = heldIn(word.end + span.start, span);
                }
            segments.push_back(std::move(segment));
        }
    }
    return segments;
}

// The segment made of words [from, to) of `segment`.
vocalith::TranscriptionSegment wordsOf(const vocalith::TranscriptionSegment& segment, std::size_t from,
                                       std::size_t to) {
    vocalith::TranscriptionSegment part = segment;
    const auto& words = *segment.words;
    part.words.emplace(words.begin() + static_cast<std::ptrdiff_t>(from),
                       words.begin() + static_cast<std::ptrdiff_t>(to));
    part.text.clear();
    part.tokens.clear();
    part.tokenLogProbs.clear();
    for (const auto& word : *part.words) {
        part.text += word.word;
        part.tokens.insert(part.tokens.end(), word.tokens.begin(), word.tokens.end());
    }
    if (from > 0)
        part.start = part.words->front().start;
    if (to < words.size())
        part.end = part.words->back().end;
    return part;
}

// Puts `found` into the gap's place; returns the result that now holds it.
std::size_t insertFound(std::vector<PlacedSegment>& entries, const WordlessGap& gap,
                        std::vector<vocalith::TranscriptionSegment> found) {
    std::size_t at = gap.segment;
    if (gap.word > 0) {
        const auto whole = entries[at].segment;
        entries[at].segment = wordsOf(whole, 0, gap.word);
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                       {entries[at].result, wordsOf(whole, gap.word, whole.words->size())});
        ++at;
    }
    if (at > 0) {
        auto& before = entries[at - 1].segment;
        before.end = std::max(before.start, std::min(before.end, gap.span.start));
    }
    const std::size_t result = at < entries.size() ? entries[at].result : entries.back().result;
    if (at < entries.size()) {
        auto& after = entries[at].segment;
        after.start = std::min(after.end, std::max(after.start, gap.span.end));
    }
    std::vector<PlacedSegment> added;
    for (auto& segment : found)
        added.push_back({result, std::move(segment)});
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    return result;
}

} // namespace

std::vector<vocalith::TranscriptionResultPtr>
UnheardSpeech::fill(std::vector<vocalith::TranscriptionResultPtr> results, const std::vector<float>& samples,
                    const Decoder& decode) {
    auto entries = flattened(results);
    if (!hasWords(entries))
        return results;
    const auto gaps = wordlessSpans(entries, static_cast<float>(samples.size()) / kSamplesPerSecond);
    std::vector<bool> grown(results.size(), false);
    // From the last, so the places of the earlier ones hold.
    for (auto gap = gaps.rbegin(); gap != gaps.rend(); ++gap) {
        const auto voiced = voicedPart(samples, gap->span);
        if (!voiced)
            continue;
        auto found = placedInSpan(decode(samplesIn(samples, *voiced)), *voiced);
        if (found.empty())
            continue;
        grown[insertFound(entries, *gap, std::move(found))] = true;
    }
    if (std::find(grown.begin(), grown.end(), true) == grown.end())
        return results;
    for (std::size_t r = 0; r < results.size(); ++r) {
        std::vector<vocalith::TranscriptionSegment> segments;
        std::string text;
        for (const auto& entry : entries)
            if (entry.result == r) {
                text += entry.segment.text;
                segments.push_back(entry.segment);
            }
        results[r]->setSegments(std::move(segments));
        if (grown[r])
            results[r]->setText(std::move(text));
    }
    return results;
}

} // namespace velnote
