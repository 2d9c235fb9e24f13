#pragma once

#include "capture/controls/AudioMuteState.h"
#include "capture/controls/RecordingRuntimeSettings.h"
#include "capture/recording/AudioChunkSequence.h"
#include "capture/recording/CaptureChannel.h"
#include "capture/recording/InputLevelMeter.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/EchoCanceller.h"
#include "platform/audio/StreamResampler.h"
#include "platform/concurrency/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velnote {

// What a capture does with every buffer the sound server delivers, in order: convert it to
// 16 kHz mono (one resampler per stream format, kept across buffers), hand it with its place on
// the track to whoever wants what was played (system audio), take the echo out (the microphone
// with voice processing on), publish the meter level of every third buffer (before gain), apply
// the live gain (clipped to full scale), hand it to the live transcription unless the channel is
// muted, and write it into the chunks (silence while muted). Gain and mute are read once per
// buffer.
//
// Not thread-safe: one per capture, used on the capture's file-write queue only.
class CaptureBufferProcessor {
  public:
    using Feed = std::function<void(std::span<const float> samples, const platform::AudioFormat& format)>;
    using LevelHandler = std::function<void(float level)>;

    CaptureBufferProcessor(CaptureChannel channel, RecordingRuntimeSettings& gains, AudioMuteState& mutes,
                           std::unique_ptr<AudioChunkSequence> chunks, LevelHandler publishLevel);

    // The live-transcription feed, called on the file-write queue with each unmuted buffer after
    // gain. Set before the first buffer.
    void setFeed(Feed feed) { feed_ = std::move(feed); }

    // Called on the file-write queue with every converted buffer before gain and mute, and the
    // place of its first frame on the track. Set before the first buffer.
    using PlayedAudioTap = std::function<void(std::uint64_t position, std::span<const float> samples)>;
    void setPlayedAudioTap(PlayedAudioTap tap) { playedTap_ = std::move(tap); }
    // The echo canceller the converted buffers go through from the next stream on; none: as they
    // are. The canceller holds a little audio back; the end of each stream lets it out.
    void setEchoCanceller(std::shared_ptr<platform::EchoCanceller> canceller) {
        nextCanceller_ = std::move(canceller);
    }

    // From now on the track follows `clock`: its time starts here. Set before the first buffer.
    void keepTimeline(const platform::Clock& clock);
    // The next delivery is the first of a new stream. The time the track lacks before it (the
    // stream was away, no input was there, the capture restarted) becomes a gap in the chunks, so
    // the stream's audio lands at its real time. Shortfalls within the delivery jitter are left.
    void streamStarted() { streamStarting_ = true; }
    // The stream's source ran again after it was suspended: what was delivered before goes on
    // the track as at a stream's end, and the time in between becomes a gap as at a new stream.
    void streamResumed() {
        endStream();
        streamStarted();
    }

    // One delivery of whole interleaved frames in `format`, handed on by the sound server's client
    // at `arrival` (now when not told). A reader that fell behind gets what the server held for it
    // at once, then live audio again; time the server dropped meanwhile stays behind the clock for
    // a while after the burst and becomes a gap there, so later audio keeps its real time.
    void process(std::vector<float> interleaved, const platform::AudioFormat& format,
                 std::optional<platform::Clock::SteadyTime> arrival = std::nullopt);
    // The end of a stream: what the resampler still holds goes the same way, then the open chunk
    // is closed. The next delivery starts a new resampler.
    void finish();
    // Like finish() but the chunk stays open for the stream that follows.
    void endStream();
    AudioChunkSequence& chunks() { return *chunks_; }

  private:
    void handle(std::vector<float> samples,
                std::optional<platform::Clock::SteadyTime> arrival = std::nullopt);
    void record(std::vector<float> samples);
    void flushResampler();
    void flushCanceller();
    std::int64_t framesBehind(std::size_t incomingFrames, platform::Clock::SteadyTime at) const;
    void catchUp(std::size_t incomingFrames, platform::Clock::SteadyTime at);
    void keepLostTime(std::size_t incomingFrames, platform::Clock::SteadyTime at);
    void restartLagWatch(platform::Clock::SteadyTime at);

    CaptureChannel channel_;
    const CaptureTexts& texts_;
    RecordingRuntimeSettings& gains_;
    AudioMuteState& mutes_;
    std::unique_ptr<AudioChunkSequence> chunks_;
    LevelHandler publishLevel_;
    Feed feed_;
    InputLevelMeter meter_;
    std::unique_ptr<platform::StreamResampler> resampler_;
    bool conversionFailureLogged_ = false;
    const platform::Clock* clock_ = nullptr;
    platform::Clock::SteadyTime origin_;
    std::uint64_t originPosition_ = 0; // the chunks' position at origin_
    bool streamStarting_ = false;
    platform::Clock::SteadyTime lagWatchStart_;
    std::int64_t lowestLag_ = 0;  // frames behind the clock, the least since lagWatchStart_
    std::int64_t settledLag_ = 0; // the least of the stretch before, where the track stands
    PlayedAudioTap playedTap_;
    std::shared_ptr<platform::EchoCanceller> canceller_;
    std::shared_ptr<platform::EchoCanceller> nextCanceller_;
    std::optional<std::uint64_t> position_; // on the track, of the next converted frame of this stream
};

} // namespace velnote
