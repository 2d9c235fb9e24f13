#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace webrtc {
class AudioProcessing;
}

namespace velnote::platform {

// Takes out of a microphone's audio what this computer played and the microphone heard again (the
// far end of a call played through loudspeakers), given what was played as the reference. Both
// are 16 kHz mono and placed on one timeline of frames: a frame's position is its place on its
// track. The echo canceller is WebRTC's audio processing; only its echo canceller runs (no noise
// suppression, no gain control), so speech and steady sounds of the near end keep their level.
//
// The delay from a far-end sound to its echo on the near-end timeline (the output's and the
// input's latencies, the acoustic path, the two tracks' offsets) is measured here from the audio
// itself, by correlating the two tracks' envelopes, and the reference is handed over shifted by
// it. The near end is held back until the reference it needs has arrived, at most `holdFrames`.
//
// Threads: addFarEnd() on any thread (a small lock); everything else on one thread, the
// consumer's.
class EchoCanceller {
  public:
    struct Options {
        std::uint32_t holdFrames = 16000; // 1 s: the longest the near end waits for its reference
        int earliestDelayMs = -500;       // the measured delay's range
        int latestDelayMs = 1000;
    };

    EchoCanceller() : EchoCanceller(Options{}) {}
    explicit EchoCanceller(Options options);
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    // What was played, from `position` on. Gaps are silence; what comes again is ignored. Here and
    // in process(), a sample that is no number counts as silence, one beyond full scale as full
    // scale.
    void addFarEnd(std::uint64_t position, std::span<const float> samples);

    // The microphone's samples from `position` on; returns the cleaned samples that are ready, in
    // order, continuing the previous output. A position that does not continue the last one
    // (a gap, a new stream) first lets out everything held.
    std::vector<float> process(std::uint64_t position, std::span<const float> samples);
    // Everything held, cleaned as far as the reference allows.
    std::vector<float> flush();
    // Samples taken in and not yet given back.
    std::size_t pending() const { return held_.size(); }

    // The measured delay of the echo, once measured.
    std::optional<int> delayMs() const;

  private:
    class DelayMeter;

    void cancelFrame(std::size_t offset, std::vector<float>& out);
    bool referenceReady(std::uint64_t frameStart) const;
    void feedReference(std::uint64_t frameStart);
    std::vector<float> drain(bool all);

    Options options_;
    std::unique_ptr<webrtc::AudioProcessing> processing_;
    std::unique_ptr<DelayMeter> meter_;

    mutable std::mutex farLock_;
    std::deque<float> far_; // what was played, from farStart_ on
    std::uint64_t farStart_ = 0;
    bool farSeen_ = false;
    // The oldest far-end sample the near end may still ask for (its reference, its next
    // measurement), once it has asked for any.
    std::optional<std::uint64_t> farNeededFrom_;

    // Only on the consumer's thread:
    std::vector<float> held_; // near-end samples not processed yet, from heldStart_ on
    std::uint64_t heldStart_ = 0;
    bool started_ = false;
    std::int64_t lag_ = 0;            // the measured delay in frames
    std::uint64_t nextReference_ = 0; // the next reference frame the canceller gets
    bool referenceStarted_ = false;
};

} // namespace velnote::platform
