#include "platform/audio/StreamResampler.h"

#include <algorithm>
#include <cmath>
#include <soxr.h>
#include <stdexcept>
#include <string>

namespace velnote::platform {

void StreamResampler::Deleter::operator()(soxr* resampler) const {
    soxr_delete(resampler);
}

StreamResampler::StreamResampler(AudioFormat input) : input_(input) {
    if (input.sampleRate == 0 || input.channels == 0) {
        throw std::invalid_argument("audio format without rate or channels");
    }
    sounding_.assign(input.channels, false);
    if (input.sampleRate == kWorkingFormat.sampleRate) {
        return;
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread: the capture's own queue is the place for this work.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    resampler_.reset(
        soxr_create(input.sampleRate, kWorkingFormat.sampleRate, 1, &error, &io, &quality, &runtime));
    if (!resampler_ || error) {
        throw std::runtime_error(std::string("cannot create resampler: ") + (error ? error : "unknown"));
    }
}

StreamResampler::~StreamResampler() = default;

std::vector<float> StreamResampler::process(std::vector<float> interleaved) {
    const std::size_t channels = input_.channels;
    const std::size_t frames = interleaved.size() / channels;
    if (channels > 1) {
        mixDown(interleaved, frames);
    }
    interleaved.resize(frames);
    // No frames leaves the resampler alone: an empty vector's null data would read as the end of
    // the input, and soxr, flushed, crashes on the next buffer.
    if (!resampler_ || frames == 0) {
        return interleaved;
    }
    return drain(interleaved.data(), frames);
}

// Below this magnitude a channel is taken as unused: far above digital silence and an idle
// input's noise, far below speech.
constexpr float kSoundingLevel = 0.001f;

// The average of the channels that have sounded in this stream, in place: frame i only reads
// samples at or after position i. A channel that sounded once stays in, so its pauses do not
// change the level of the others.
void StreamResampler::mixDown(std::vector<float>& interleaved, std::size_t frames) {
    const std::size_t channels = input_.channels;
    for (std::size_t i = 0; i < frames * channels; ++i) {
        if (!sounding_[i % channels] && std::abs(interleaved[i]) > kSoundingLevel) {
            sounding_[i % channels] = true;
            ++soundingCount_;
        }
    }
    const float share = 1.0f / static_cast<float>(std::max<std::size_t>(soundingCount_, 1));
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) {
            sum += sounding_[c] ? interleaved[i * channels + c] : 0.0f;
        }
        interleaved[i] = sum * share;
    }
}

std::vector<float> StreamResampler::flush() {
    if (!resampler_) {
        return {};
    }
    return drain(nullptr, 0);
}

// Runs the resampler until it has taken every input frame (or, for a flush, until it gives no
// more), growing the output as it goes.
std::vector<float> StreamResampler::drain(const float* in, std::size_t frames) {
    const double ratio = static_cast<double>(kWorkingFormat.sampleRate) / input_.sampleRate;
    std::vector<float> out;
    std::size_t produced = 0;
    std::size_t consumed = 0;
    for (;;) {
        const std::size_t room =
            static_cast<std::size_t>(static_cast<double>(frames - consumed) * ratio) + 256;
        out.resize(produced + room);
        std::size_t inDone = 0;
        std::size_t outDone = 0;
        const soxr_error_t error =
            soxr_process(resampler_.get(), in ? in + consumed : nullptr, frames - consumed, &inDone,
                         out.data() + produced, room, &outDone);
        if (error) {
            throw std::runtime_error(std::string("resampling failed: ") + error);
        }
        consumed += inDone;
        produced += outDone;
        const bool inputTaken = in ? consumed >= frames : outDone < room;
        if (inputTaken || (inDone == 0 && outDone == 0)) {
            break;
        }
    }
    out.resize(produced);
    return out;
}

} // namespace velnote::platform
