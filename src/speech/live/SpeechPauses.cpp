#include "speech/live/SpeechPauses.h"

#include "engine/speech/audio/AudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace velnote {

namespace {

constexpr std::size_t kFloorBuffers = 300;

} // namespace

void SpeechPauses::add(std::span<const float> samples) {
    const auto whole = static_cast<std::size_t>(kBufferSamples);
    while (!samples.empty()) {
        const std::size_t taken = std::min(whole - partial_.size(), samples.size());
        partial_.insert(partial_.end(), samples.begin(),
                        samples.begin() + static_cast<std::ptrdiff_t>(taken));
        samples = samples.subspan(taken);
        if (partial_.size() == whole) {
            measure(partial_);
            partial_.clear();
        }
    }
}

void SpeechPauses::measure(std::span<const float> buffer) {
    const std::vector<float> samples(buffer.begin(), buffer.end());
    const float level =
        20 * std::log10(std::max(vocalith::AudioProcessor::calculateAverageEnergy(samples), 1e-9f));
    float floor = kLowestFloorDb;
    if (!levels_.empty())
        floor = std::max(floor, *std::min_element(levels_.begin(), levels_.end()));
    voiced_.push_back(level > floor + kVoiceAboveFloorDb);
    levels_.push_back(level);
    if (levels_.size() > kFloorBuffers)
        levels_.pop_front();
}

std::optional<std::int64_t> SpeechPauses::firstVoice() const {
    for (std::size_t i = 0; i < voiced_.size(); ++i)
        if (!silent(i))
            return static_cast<std::int64_t>(i);
    return std::nullopt;
}

bool SpeechPauses::hasVoice() const {
    return firstVoice().has_value();
}

std::optional<SpeechPauses::Cut> SpeechPauses::next() const {
    const auto count = static_cast<std::int64_t>(voiced_.size());
    const auto voice = firstVoice();
    if (!voice) {
        if (count < kLongestSilenceBuffers)
            return std::nullopt;
        return Cut{.at = (count - kKeptSilenceBuffers) * kBufferSamples, .speech = false};
    }
    // The first phrase's pause after the voice.
    std::int64_t quiet = 0;
    for (std::int64_t i = *voice; i < std::min(count, kLongestSpanBuffers); ++i) {
        quiet = silent(static_cast<std::size_t>(i)) ? quiet + 1 : 0;
        if (quiet == kPhrasePauseBuffers)
            return Cut{.at = (i + 1 - (kPhrasePauseBuffers + 1) / 2) * kBufferSamples, .speech = true};
    }
    if (count < kLongestSpanBuffers)
        return std::nullopt;
    // No such pause: the middle of the longest breath, else the span's end.
    std::int64_t bestStart = kLongestSpanBuffers;
    std::int64_t bestLength = 0;
    for (std::int64_t i = kShortestSpanBuffers, run = 0; i < kLongestSpanBuffers; ++i) {
        run = silent(static_cast<std::size_t>(i)) ? run + 1 : 0;
        if (run > 0 && run >= bestLength) {
            bestLength = run;
            bestStart = i + 1 - run;
        }
    }
    const std::int64_t at = bestStart + bestLength / 2;
    return Cut{.at = at * kBufferSamples, .speech = *voice < at};
}

void SpeechPauses::dropFront(std::int64_t samples) {
    const auto buffers = std::clamp<std::int64_t>(samples / kBufferSamples, 0, std::ssize(voiced_));
    voiced_.erase(voiced_.begin(), voiced_.begin() + static_cast<std::ptrdiff_t>(buffers));
}

} // namespace velnote
