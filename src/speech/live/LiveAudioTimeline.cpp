#include "speech/live/LiveAudioTimeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velnote {
namespace {

using namespace std::chrono_literals;

// Audio that comes later than its length allows by more than this (a gap), or sooner (a queue
// catching up), starts a stretch of its own; smaller drifts are the capture's jitter.
constexpr auto kGap = 1s;

} // namespace

platform::Clock::Duration LiveAudioTimeline::durationOf(std::int64_t samples) const {
    return std::chrono::duration_cast<platform::Clock::Duration>(
        std::chrono::duration<double>(static_cast<double>(samples) / static_cast<double>(sampleRate_)));
}

void LiveAudioTimeline::fed(std::int64_t count, platform::Clock::SteadyTime now) {
    if (count <= 0) {
        return;
    }
    const auto capturedAt = now - durationOf(count);
    const auto drift =
        anchors_.empty() ? platform::Clock::Duration::max()
                         : capturedAt - (anchors_.back().time + durationOf(total_ - anchors_.back().sample));
    if (drift > kGap || drift < -kGap) {
        anchors_.push_back({total_, capturedAt});
    }
    total_ += count;
}

std::optional<platform::Clock::SteadyTime> LiveAudioTimeline::timeOf(double seconds) const {
    if (anchors_.empty() || !std::isfinite(seconds)) {
        return std::nullopt;
    }
    const double bounded =
        std::clamp(seconds, 0.0, static_cast<double>(total_) / static_cast<double>(sampleRate_));
    const auto sample =
        std::min(static_cast<std::int64_t>(std::llround(bounded * static_cast<double>(sampleRate_))), total_);
    const auto after =
        std::upper_bound(anchors_.begin(), anchors_.end(), sample,
                         [](std::int64_t at, const Anchor& anchor) { return at < anchor.sample; });
    const Anchor& anchor = *std::prev(after);
    return anchor.time + durationOf(sample - anchor.sample);
}

} // namespace velnote
