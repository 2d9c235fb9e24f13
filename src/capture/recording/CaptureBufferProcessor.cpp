#include "capture/recording/CaptureBufferProcessor.h"

#include "session/VelnoteLogger.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace velnote {

namespace {
// Less than this behind the clock is delivery latency, not lost time.
constexpr std::int64_t kLeastGapFrames = 8000;
// Within a stream, time counts as lost only when every delivery over this long arrived further
// behind the clock than over the stretch before: a burst of held audio starts far behind and comes
// up to the clock, lost time does not; and a device whose clock runs slower than the computer's
// falls behind by milliseconds a minute, audio that is all there, which the track keeps.
constexpr auto kLagWatch = std::chrono::seconds(2);

// The server passes on what an application gives it. A sample that is no number would make the
// loudness of its buffer NaN (the chunk then counts as silent and is deleted) and reach the live
// transcription: it counts as silence, and one beyond full scale as full scale, as the echo
// canceller takes them.
void acceptSamples(std::vector<float>& samples) {
    for (float& sample : samples)
        sample = std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0.0f;
}

std::string describe(const platform::AudioFormat& format) {
    return std::to_string(format.sampleRate) + " Hz " + std::to_string(format.channels) + " ch float32";
}
} // namespace

CaptureBufferProcessor::CaptureBufferProcessor(CaptureChannel channel, RecordingRuntimeSettings& gains,
                                               AudioMuteState& mutes,
                                               std::unique_ptr<AudioChunkSequence> chunks,
                                               LevelHandler publishLevel)
    : channel_(channel), texts_(captureTexts(channel)), gains_(gains), mutes_(mutes),
      chunks_(std::move(chunks)), publishLevel_(std::move(publishLevel)),
      meter_(channel == CaptureChannel::microphone ? InputLevelMeter::kMicMaxGain
                                                   : InputLevelMeter::kSysMaxGain) {}

void CaptureBufferProcessor::process(std::vector<float> interleaved, const platform::AudioFormat& format,
                                     std::optional<platform::Clock::SteadyTime> arrival) {
    if (!clock_) {
        arrival.reset();
    } else if (!arrival) {
        arrival = clock_->now();
    }
    std::vector<float> converted;
    acceptSamples(interleaved);
    try {
        if (!resampler_ || !(resampler_->input() == format)) {
            resampler_.reset();
            resampler_ = std::make_unique<platform::StreamResampler>(format);
        }
        converted = resampler_->process(std::move(interleaved));
    } catch (const std::exception& e) {
        resampler_.reset();
        if (!conversionFailureLogged_) {
            conversionFailureLogged_ = true;
            VelnoteLogger::audio().error(texts_.convertFailed, describe(format) + " (" + e.what() + ")",
                                         describe(platform::StreamResampler::kWorkingFormat));
        }
        return;
    }
    if (!converted.empty()) {
        handle(std::move(converted), arrival);
    }
}

void CaptureBufferProcessor::keepTimeline(const platform::Clock& clock) {
    clock_ = &clock;
    origin_ = clock.now();
    originPosition_ = chunks_->position();
    settledLag_ = 0;
    restartLagWatch(origin_);
}

void CaptureBufferProcessor::finish() {
    flushResampler();
    flushCanceller();
    chunks_->close();
    // The microphone logs a conversion failure once per start; the system side once per capture.
    if (channel_ == CaptureChannel::microphone) {
        conversionFailureLogged_ = false;
    }
}

void CaptureBufferProcessor::endStream() {
    flushResampler();
    flushCanceller();
}

void CaptureBufferProcessor::flushCanceller() {
    position_.reset();
    if (canceller_) {
        if (std::vector<float> rest = canceller_->flush(); !rest.empty()) {
            record(std::move(rest));
        }
    }
}

void CaptureBufferProcessor::flushResampler() {
    if (!resampler_) {
        return;
    }
    std::vector<float> tail;
    try {
        tail = resampler_->flush();
    } catch (const std::exception&) {
        // Only the last few milliseconds are lost.
    }
    resampler_.reset();
    if (!tail.empty()) {
        handle(std::move(tail));
    }
}

// How far the track, once `incomingFrames` more are on it, is behind the clock at `at`.
std::int64_t CaptureBufferProcessor::framesBehind(std::size_t incomingFrames,
                                                  platform::Clock::SteadyTime at) const {
    const double elapsed = std::chrono::duration<double>(at - origin_).count();
    const auto due =
        static_cast<std::int64_t>(elapsed * platform::StreamResampler::kWorkingFormat.sampleRate);
    const std::uint64_t track = position_.value_or(chunks_->position());
    return due - static_cast<std::int64_t>(track - originPosition_ + incomingFrames);
}

// Places the incoming delivery so that its end lands at the clock's time on the track.
void CaptureBufferProcessor::catchUp(std::size_t incomingFrames, platform::Clock::SteadyTime at) {
    const std::int64_t behind = framesBehind(incomingFrames, at);
    if (behind < kLeastGapFrames) {
        return;
    }
    VelnoteLogger::audio().info(texts_.gapKept, static_cast<double>(behind) / 16000.0);
    chunks_->addGap(static_cast<std::uint64_t>(behind));
}

void CaptureBufferProcessor::restartLagWatch(platform::Clock::SteadyTime at) {
    lagWatchStart_ = at;
    lowestLag_ = std::numeric_limits<std::int64_t>::max();
}

// What the server dropped while this capture was behind: the track stays behind the clock by it.
// The held audio the canceller lets out goes first, as at a stream's end, so that both sides of
// the echo canceller see the gap.
void CaptureBufferProcessor::keepLostTime(std::size_t incomingFrames, platform::Clock::SteadyTime at) {
    lowestLag_ = std::min(lowestLag_, framesBehind(incomingFrames, at));
    if (at - lagWatchStart_ < kLagWatch) {
        return;
    }
    const std::int64_t lowest = lowestLag_;
    const std::int64_t lost = lowest - settledLag_;
    restartLagWatch(at);
    if (lost < kLeastGapFrames) {
        settledLag_ = lowest;
        return;
    }
    flushCanceller();
    VelnoteLogger::audio().info(texts_.lostKept, static_cast<double>(lost) / 16000.0);
    chunks_->addGap(static_cast<std::uint64_t>(lost));
}

void CaptureBufferProcessor::handle(std::vector<float> samples,
                                    std::optional<platform::Clock::SteadyTime> arrival) {
    if (std::exchange(streamStarting_, false)) {
        flushCanceller();
        if (arrival) {
            catchUp(samples.size(), *arrival);
            settledLag_ = framesBehind(samples.size(), *arrival);
            restartLagWatch(*arrival);
        }
    } else if (arrival) {
        keepLostTime(samples.size(), *arrival);
    }
    if (!position_) {
        // Nothing is held back between streams: the chunks are where the stream's audio goes.
        position_ = chunks_->position();
        canceller_ = nextCanceller_;
    }
    const std::uint64_t position = *position_;
    *position_ += samples.size();
    if (playedTap_) {
        playedTap_(position, samples);
    }
    if (canceller_) {
        samples = canceller_->process(position, samples);
    }
    if (!samples.empty()) {
        record(std::move(samples));
    }
}

void CaptureBufferProcessor::record(std::vector<float> samples) {
    const AudioMuteState::State mute = mutes_.state();
    const bool muted = channel_ == CaptureChannel::microphone ? mute.micMuted : mute.sysMuted;
    // The settings file may hold a gain past the slider's ends; the window shows the end.
    const double gain = meter_.gainInRange(channel_ == CaptureChannel::microphone ? gains_.micInputGain()
                                                                                  : gains_.sysInputGain());

    if (const auto level = meter_.next(samples, gain, muted); level && publishLevel_) {
        publishLevel_(*level);
    }
    const auto factor = static_cast<float>(gain);
    if (factor != 1.0f && !std::isnan(factor)) {
        for (float& sample : samples) {
            sample = std::clamp(sample * factor, -1.0f, 1.0f);
        }
    }
    // Muted audio goes nowhere: not to the live transcription (and on to a summary provider).
    if (!muted && feed_) {
        feed_(samples, platform::StreamResampler::kWorkingFormat);
    }
    chunks_->write(samples, muted);
}

} // namespace velnote
