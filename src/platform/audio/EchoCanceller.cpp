#include "platform/audio/EchoCanceller.h"

#include "platform/logging/Logger.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace velnote::platform {
namespace {
constexpr int kRate = 16000;
constexpr std::size_t kFrame = 160;           // the canceller's 10 ms frames
constexpr std::size_t kBlock = 16;            // one envelope value per millisecond
constexpr std::int64_t kLeadFrames = 20 * 16; // the reference comes this much before its echo
constexpr int kLeadMs = 20;
constexpr std::size_t kWindowMs = 1500; // the stretch of near end a measurement looks at
constexpr std::size_t kLeastWindowMs = 600;
constexpr std::size_t kMeasureEveryMs = 250;
constexpr double kLeastCorrelation = 0.5;           // below it, the far end is not what the microphone heard
constexpr double kSureCorrelation = 0.7;            // above it, plainly what the microphone heard
constexpr double kLeastEnvelopeLevel = 1e-4;        // about -80 dBFS: nothing played or nothing heard
constexpr std::uint64_t kFarKeptFrames = 6 * kRate; // when no near end consumes the reference
// What the near end still needs is kept up to this: a microphone whose processing fell this far
// behind the played audio (a busy machine) is past helping.
constexpr std::uint64_t kFarMostFrames = 60 * kRate;

const Logger& logger() {
    static const auto& log = *new Logger("io.hushtape.velnote", "audio"); // outlives threads at exit
    return log;
}

// A sample as the canceller takes it: WebRTC's float interface works on -1 ... 1, and a sample
// that is no number or far beyond full scale (a sound server passes on what an application gives
// it) would put NaN into its adaptive filter, and into the delay measurement, for good: every
// later sample of the microphone would come out as NaN. Such a sample counts as silence, one
// beyond full scale as full scale.
float acceptedSample(float sample) {
    return std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0.0f;
}

std::int64_t signedPosition(std::uint64_t position) {
    return static_cast<std::int64_t>(position);
}

float meanMagnitude(const float* samples, std::size_t count) {
    float sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += std::abs(samples[i]);
    }
    return sum / static_cast<float>(count);
}

// Normalised correlation of `near` with `far` shifted by each lag; `far` starts `lagCount - 1`
// blocks before `near` for the latest lag, which is index 0. A lag without a defined correlation
// (nothing moves in either envelope) scores -1.
std::vector<double> lagCorrelations(const std::vector<float>& near, const std::vector<float>& far,
                                    std::size_t lagCount) {
    const std::size_t n = near.size();
    std::vector<double> scores(lagCount, -1.0);
    std::vector<double> centred(n);
    double nearMean = 0;
    for (float v : near) {
        nearMean += v;
    }
    nearMean /= static_cast<double>(n);
    double nearEnergy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        centred[i] = near[i] - nearMean;
        nearEnergy += centred[i] * centred[i];
    }
    if (nearEnergy <= 0) {
        return scores;
    }
    for (std::size_t index = 0; index < lagCount; ++index) {
        const float* f = far.data() + index;
        double sum = 0;
        double sumSquares = 0;
        double cross = 0;
        for (std::size_t i = 0; i < n; ++i) {
            sum += f[i];
            sumSquares += static_cast<double>(f[i]) * f[i];
            cross += centred[i] * f[i];
        }
        const double farEnergy = sumSquares - sum * sum / static_cast<double>(n);
        if (farEnergy > 0) {
            scores[index] = cross / std::sqrt(nearEnergy * farEnergy);
        }
    }
    return scores;
}
} // namespace

// Measures the delay from the reference to its echo: the lag at which the envelopes (mean
// magnitude per millisecond) of the near end and the far end correlate best, when they correlate
// well enough. Envelopes ignore what the loudspeaker, the room and the microphone do to the
// sound's colour. A new delay is taken when two measurements in a row agree on it.
class EchoCanceller::DelayMeter {
  public:
    explicit DelayMeter(const Options& options)
        : earliest_(options.earliestDelayMs), latest_(options.latestDelayMs) {}

    // One near-end frame at `position` (a multiple of kBlock apart from the previous).
    void addNear(std::uint64_t position, const float* frame) {
        if (!near_.empty() && position != nearEnd_) {
            near_.clear();
        }
        if (near_.empty()) {
            nearStartBlock_ = position / kBlock;
        }
        for (std::size_t i = 0; i < kFrame; i += kBlock) {
            near_.push_back(meanMagnitude(frame + i, kBlock));
        }
        nearEnd_ = position + kFrame;
        while (near_.size() > kWindowMs) {
            near_.pop_front();
            ++nearStartBlock_;
        }
        sinceMeasured_ += kFrame / kBlock;
    }

    bool due() const { return sinceMeasured_ >= kMeasureEveryMs && near_.size() >= kLeastWindowMs; }

    // The far-end blocks a measurement needs: from this block on, `farBlocks()` of them.
    std::int64_t farStartBlock() const { return static_cast<std::int64_t>(nearStartBlock_) - latest_; }
    std::size_t farBlocks() const { return near_.size() + static_cast<std::size_t>(latest_ - earliest_); }

    // A measurement with the far-end envelope from farStartBlock(); the delay in blocks when it
    // is settled.
    std::optional<int> measure(const std::vector<float>& far) {
        sinceMeasured_ = 0;
        const std::vector<float> near(near_.begin(), near_.end());
        const auto farPeak = std::max_element(far.begin(), far.end());
        const auto nearPeak = std::max_element(near.begin(), near.end());
        if (farPeak == far.end() || *farPeak < kLeastEnvelopeLevel || *nearPeak < kLeastEnvelopeLevel) {
            return settled_;
        }
        const auto lagCount = static_cast<std::size_t>(latest_ - earliest_ + 1);
        const auto scores = lagCorrelations(near, far, lagCount);
        const auto best = std::max_element(scores.begin(), scores.end());
        const double correlation = *best;
        if (correlation < kLeastCorrelation) {
            return settled_;
        }
        const int delay = latest_ - static_cast<int>(best - scores.begin());
        // The echo has left the settled delay and is plainly at another: a jump, taken at once.
        const bool moved = settled_ && correlation >= kSureCorrelation &&
                           scores[static_cast<std::size_t>(latest_ - *settled_)] < kLeastCorrelation;
        const bool agreed = candidate_ && std::abs(*candidate_ - delay) <= 2;
        if ((!settled_ || agreed || moved) && settled_ != delay) {
            settled_ = delay;
            logger().info("[EchoCanceller] echo delay {} ms (correlation {} %)", delay,
                          static_cast<int>(correlation * 100));
        }
        candidate_ = delay;
        return settled_;
    }

    std::optional<int> settled() const { return settled_; }

  private:
    int earliest_;
    int latest_;
    std::deque<float> near_;
    std::uint64_t nearStartBlock_ = 0;
    std::uint64_t nearEnd_ = 0;
    std::size_t sinceMeasured_ = 0;
    std::optional<int> candidate_;
    std::optional<int> settled_;
};

EchoCanceller::EchoCanceller(Options options)
    : options_(options), meter_(std::make_unique<DelayMeter>(options)) {
    webrtc::Config config;
    // Echo tails of loudspeakers in rooms outlast the normal filter. The delay is measured here.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    processing_.reset(webrtc::AudioProcessing::Create(config));
    if (!processing_) {
        throw std::runtime_error("the echo canceller cannot be made");
    }
    processing_->echo_cancellation()->enable_drift_compensation(false);
    // The least suppression of what is left after the filter: the near end keeps most of its
    // level while both sides talk.
    processing_->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kLowSuppression);
    processing_->echo_cancellation()->Enable(true);
    processing_->noise_suppression()->Enable(false);
    processing_->gain_control()->Enable(false);
    processing_->high_pass_filter()->Enable(false);
}

EchoCanceller::~EchoCanceller() = default;

void EchoCanceller::addFarEnd(std::uint64_t position, std::span<const float> samples) {
    std::lock_guard lock(farLock_);
    if (!farSeen_) {
        farSeen_ = true;
        farStart_ = position;
    }
    const std::uint64_t end = farStart_ + far_.size();
    if (position >= end + kFarKeptFrames) {
        // A long gap: nothing kept before it is needed again.
        far_.clear();
        farStart_ = position;
    } else if (position > end) {
        far_.insert(far_.end(), position - end, 0.0f);
    }
    const std::uint64_t skip = position < end ? std::min<std::uint64_t>(end - position, samples.size()) : 0;
    std::transform(samples.begin() + static_cast<std::ptrdiff_t>(skip), samples.end(),
                   std::back_inserter(far_), acceptedSample);
    if (far_.size() > kFarKeptFrames) {
        std::size_t drop = far_.size() - kFarKeptFrames;
        if (farNeededFrom_) {
            // A near end that lags keeps its reference: dropped, the echo would stay in the track.
            drop = static_cast<std::size_t>(
                std::min<std::uint64_t>(drop, *farNeededFrom_ > farStart_ ? *farNeededFrom_ - farStart_ : 0));
            drop = std::max(drop, far_.size() > kFarMostFrames ? far_.size() - kFarMostFrames : 0);
        }
        far_.erase(far_.begin(), far_.begin() + static_cast<std::ptrdiff_t>(drop));
        farStart_ += drop;
    }
}

std::vector<float> EchoCanceller::process(std::uint64_t position, std::span<const float> samples) {
    std::vector<float> out;
    if (started_ && position != heldStart_ + held_.size()) {
        out = drain(true);
    }
    if (held_.empty()) {
        heldStart_ = position;
    }
    started_ = true;
    std::transform(samples.begin(), samples.end(), std::back_inserter(held_), acceptedSample);
    std::vector<float> ready = drain(false);
    out.insert(out.end(), ready.begin(), ready.end());
    return out;
}

std::vector<float> EchoCanceller::flush() {
    return drain(true);
}

std::optional<int> EchoCanceller::delayMs() const {
    return meter_->settled();
}

bool EchoCanceller::referenceReady(std::uint64_t frameStart) const {
    const std::int64_t needed = signedPosition(frameStart) - lag_ + kLeadFrames + signedPosition(kFrame);
    std::lock_guard lock(farLock_);
    return farSeen_ && signedPosition(farStart_ + far_.size()) >= needed;
}

// Hands the canceller the reference frames up to the one whose echo begins `kLeadFrames` after the
// start of the near-end frame at `frameStart`.
void EchoCanceller::feedReference(std::uint64_t frameStart) {
    const std::int64_t target = signedPosition(frameStart) - lag_ + kLeadFrames;
    const auto next = static_cast<std::int64_t>(nextReference_);
    // A new delay (or the first frame): the reference jumps to where the echo now is.
    if (!referenceStarted_ || std::abs(next - target) > static_cast<std::int64_t>(kFrame)) {
        nextReference_ = static_cast<std::uint64_t>(std::max<std::int64_t>(target, 0));
        referenceStarted_ = true;
    }
    std::vector<float> frame(kFrame);
    const webrtc::StreamConfig config(kRate, 1);
    while (signedPosition(nextReference_) <= target) {
        {
            std::lock_guard lock(farLock_);
            for (std::size_t i = 0; i < kFrame; ++i) {
                const std::uint64_t at = nextReference_ + i;
                frame[i] = at >= farStart_ && at < farStart_ + far_.size() ? far_[at - farStart_] : 0.0f;
            }
        }
        float* channel = frame.data();
        processing_->ProcessReverseStream(&channel, config, config, &channel);
        nextReference_ += kFrame;
    }
}

void EchoCanceller::cancelFrame(std::size_t offset, std::vector<float>& out) {
    const std::uint64_t position = heldStart_ + offset;
    meter_->addNear(position, held_.data() + offset);
    if (meter_->due()) {
        const std::int64_t firstBlock = meter_->farStartBlock();
        std::vector<float> far(meter_->farBlocks(), 0.0f);
        {
            std::lock_guard lock(farLock_);
            for (std::size_t b = 0; b < far.size(); ++b) {
                const std::int64_t start =
                    (firstBlock + static_cast<std::int64_t>(b)) * signedPosition(kBlock);
                if (start >= signedPosition(farStart_) &&
                    start + signedPosition(kBlock) <= signedPosition(farStart_ + far_.size())) {
                    const auto begin = far_.begin() + (start - signedPosition(farStart_));
                    float sum = 0;
                    for (auto it = begin; it != begin + kBlock; ++it) {
                        sum += std::abs(*it);
                    }
                    far[b] = sum / static_cast<float>(kBlock);
                }
            }
        }
        if (const auto delay = meter_->measure(far)) {
            lag_ = static_cast<std::int64_t>(*delay) * signedPosition(kBlock);
        }
    }
    feedReference(position);
    std::vector<float> frame(held_.begin() + static_cast<std::ptrdiff_t>(offset),
                             held_.begin() + static_cast<std::ptrdiff_t>(offset + kFrame));
    float* channel = frame.data();
    const webrtc::StreamConfig config(kRate, 1);
    processing_->set_stream_delay_ms(kLeadMs);
    processing_->ProcessStream(&channel, config, config, &channel);
    out.insert(out.end(), frame.begin(), frame.end());
    const std::int64_t measured = meter_->farStartBlock() * signedPosition(kBlock);
    std::lock_guard lock(farLock_);
    farNeededFrom_ =
        std::min(nextReference_, static_cast<std::uint64_t>(std::max<std::int64_t>(measured, 0)));
}

std::vector<float> EchoCanceller::drain(bool all) {
    std::vector<float> out;
    std::size_t offset = 0;
    while (held_.size() - offset >= kFrame) {
        const bool waited = held_.size() - offset >= options_.holdFrames;
        if (!all && !waited && !referenceReady(heldStart_ + offset)) {
            break;
        }
        cancelFrame(offset, out);
        offset += kFrame;
    }
    if (all && held_.size() > offset) {
        // The last part of a frame is cleaned with silence after it.
        const std::size_t rest = held_.size() - offset;
        held_.resize(offset + kFrame, 0.0f);
        cancelFrame(offset, out);
        out.resize(out.size() - (kFrame - rest));
        held_.clear();
        heldStart_ += offset + rest;
        return out;
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(offset));
    heldStart_ += offset;
    return out;
}

} // namespace velnote::platform
