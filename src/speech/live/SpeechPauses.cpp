#include "speech/live/SpeechPauses.h"

#include "engine/speech/audio/AudioProcessor.h"

#include <algorithm>

namespace velnote {

namespace {

constexpr std::size_t kReferenceBuffers = 20;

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
    std::optional<float> reference;
    if (!averages_.empty())
        reference = *std::min_element(averages_.begin(), averages_.end());
    levels_.push_back(vocalith::AudioProcessor::calculateRelativeEnergy(samples, reference));
    averages_.push_back(vocalith::AudioProcessor::calculateAverageEnergy(samples));
    if (averages_.size() > kReferenceBuffers)
        averages_.pop_front();
}

bool SpeechPauses::silent(std::size_t buffer) const {
    return levels_[buffer] <= kSilenceThreshold;
}

std::optional<std::int64_t> SpeechPauses::firstVoice() const {
    for (std::size_t i = 0; i < levels_.size(); ++i)
        if (!silent(i))
            return static_cast<std::int64_t>(i);
    return std::nullopt;
}

bool SpeechPauses::hasVoice() const {
    return firstVoice().has_value();
}

std::optional<SpeechPauses::Cut> SpeechPauses::next() const {
    const auto count = static_cast<std::int64_t>(levels_.size());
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
    // No such pause: the middle of the longest short one, else before the quietest 0.1 s.
    std::int64_t bestStart = -1;
    std::int64_t bestLength = 0;
    std::int64_t quietest = kShortestSpanBuffers;
    for (std::int64_t i = kShortestSpanBuffers, run = 0; i < kLongestSpanBuffers; ++i) {
        const auto at = static_cast<std::size_t>(i);
        run = silent(at) ? run + 1 : 0;
        if (run > 0 && run >= bestLength) {
            bestLength = run;
            bestStart = i + 1 - run;
        }
        if (levels_[at] <= levels_[static_cast<std::size_t>(quietest)])
            quietest = i;
    }
    const std::int64_t at = bestLength > 0 ? bestStart + bestLength / 2 : quietest;
    return Cut{.at = at * kBufferSamples, .speech = *voice < at};
}

void SpeechPauses::dropFront(std::int64_t samples) {
    const auto buffers = std::clamp<std::int64_t>(samples / kBufferSamples, 0, std::ssize(levels_));
    levels_.erase(levels_.begin(), levels_.begin() + static_cast<std::ptrdiff_t>(buffers));
}

} // namespace velnote
