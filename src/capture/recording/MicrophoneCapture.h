#pragma once

#include "capture/recording/CaptureBufferProcessor.h"
#include "capture/recording/CaptureDependencies.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/EchoCanceller.h"
#include "platform/audio/PulseClient.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/Timer.h"
#include "platform/logging/FailureEpisode.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace velnote {

// Records one input (a source of the sound server) into the session's "audio" folder as
// "mic_NNNN.wav" chunks while a recording runs, feeding the converted audio to the live
// transcription and the meter to the application state (see CaptureBufferProcessor).
//
// The recording controller makes one per recording, sets the callbacks, calls start() and, at the
// end, stop(). start() may follow stop() again; the chunk numbers go on. A change during the
// recording (the voice-processing switch) is manualRestart(), which keeps the open chunk. When
// the server moves the stream to another source or the stream fails (the input went
// away, the server restarted), the capture restarts itself on the same chunk, and further such
// events are ignored for `restartDelay` after the restart (a move onto a monitor is only put off;
// a chosen input that came back meanwhile is taken up when the pause is over).
// While the server is gone or there is no input it tries again, each time on a new connection,
// every `reconnectInterval` until it records again or stop() is called; the time meanwhile is a
// gap in the track (see AudioChunkSequence), and the user is told once when the track stops and
// when it records again; the log gets each failure's line once and, when it records again, how
// many tries failed.
//
// A monitor (what an output plays) is recorded only when the user chose it: servers hand the
// default output's monitor as the default source when no input is left, and that would copy the
// system audio into the microphone's track. While the chosen input is missing the default input
// stands in, and the capture goes back to the chosen one as soon as the server lists it again.
//
// Threads: start() and stop() block the caller (the main thread) while a serial control queue
// does the work; restarts run on that queue too. The sound server's thread only copies each
// delivery onto the file-write queue, which owns the chunks, the resampler and every callback.
class MicrophoneCapture {
  public:
    using AudioBufferHandler =
        std::function<void(std::span<const float> samples, const platform::AudioFormat& format)>;
    using ChunkCompletedHandler = CaptureServices::ChunkCompletedHandler;

    // `deviceUID`: the source name of the chosen microphone; none = the server's default input.
    // `startChunkIndex`: the lowest chunk number to use. Does no input or output.
    MicrophoneCapture(std::filesystem::path sessionDir, std::optional<std::string> deviceUID,
                      std::int64_t startChunkIndex, CaptureDependencies dependencies = {});
    // Stops.
    ~MicrophoneCapture();
    MicrophoneCapture(const MicrophoneCapture&) = delete;
    MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

    // Set before start(). Called on the file-write queue with every unmuted buffer after gain
    // (16 kHz mono); must return quickly.
    AudioBufferHandler onAudioBuffer;
    // Set before start(). Called on the completion executor for every closed chunk that is kept.
    ChunkCompletedHandler onChunkCompleted;

    // Connects, chooses the source (the chosen one when the server has it, else the default
    // input unless it is a monitor), takes "enableVoiceProcessing" for this stream, and starts
    // the stream. Without an input it alerts the user and waits for one. Throws
    // platform::AudioServerError (the capture keeps trying); the caller may call stop().
    void start();
    // Ends the stream and finishes the last chunk (kept, deleted as silent, or left empty) before
    // it returns. Safe when start() failed or never ran.
    void stop();
    // Stops and starts the stream again on the same chunk, taking "enableVoiceProcessing" afresh,
    // so the track goes on at its time; also after a failed start. Nothing after stop(). Throws like
    // start().
    void manualRestart();
    // The input to record from now on (none: the server's default input); a running capture
    // restarts on it at once, on the same chunk. Blocks like start().
    void useDevice(std::optional<std::string> deviceUID);

    // Whether the running stream has voice processing ("enableVoiceProcessing" on, and the echo
    // canceller could be made): the echo of what this computer played (see addPlayedAudio) is
    // taken out of the track in the application, on the file-write queue; nothing is asked of the
    // sound server, whose devices and modules stay as the user has them.
    bool voiceProcessingEnabled() const { return voiceProcessingEnabled_; }

    // What this computer played (the system audio capture's converted buffers) and where it lies
    // on the system audio track, which starts with this one: the reference of the echo
    // canceller. Any thread; kept for a few seconds.
    void addPlayedAudio(std::uint64_t position, std::span<const float> samples);

    // Voice processing needs nothing of the sound server: always there.
    static bool voiceProcessingAvailable() { return true; }

  private:
    // Only on control_:
    void startStream();
    void stopStream(bool closeChunk);
    void onStreamInterrupted(std::uint64_t generation, const std::string& reason, bool ended);
    void restart();
    void waitForInput();
    void retryLater();
    bool defaultIsInput();
    bool isMonitor(const std::string& sourceName);
    std::optional<platform::AudioRecordRequest> makeRequest();
    void chosenMayHaveReturned();

    CaptureServices services_;
    std::optional<std::string> deviceUID_;
    std::atomic<bool> voiceProcessingEnabled_ = false;

    // Only on writeQueue_ (after construction): the chunks, the resampler, the meter.
    CaptureBufferProcessor processor_;

    // Only on control_:
    platform::PulseClient client_;
    // Fed from the system audio's queue, used on writeQueue_ while voice processing is on; none
    // when it could not be made.
    const std::shared_ptr<platform::EchoCanceller> canceller_;
    std::unique_ptr<platform::AudioRecordStream> stream_;
    std::uint64_t generation_ = 0; // of the current stream; events of older ones are ignored
    bool wanted_ = false;          // between start() and stop()
    bool isRestarting_ = false;    // a restart ran less than restartDelay ago
    bool endedDuringCoolDown_ = false;
    bool didLogStartFormats_ = false;
    bool userToldStopped_ = false;           // the user has been told the track records nothing
    std::optional<std::string> noInputTold_; // ... because there is no input: the notice as told
    bool onChosenDevice_ = false;            // the stream reads the input the user chose
    // Retried every reconnectInterval while the server is away or no input is there: each error
    // line once until a stream starts.
    platform::FailureEpisode failures_;
    platform::Timer coolDown_;
    platform::Timer retry_;

    // Last: they drain before the members above go.
    platform::SerialExecutor writeQueue_;
    platform::SerialExecutor control_;
};

} // namespace velnote
