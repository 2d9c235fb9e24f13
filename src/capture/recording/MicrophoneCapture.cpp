#include "capture/recording/MicrophoneCapture.h"

#include "capture/controls/AvailableMicDevice.h"
#include "platform/audio/AudioServerError.h"
#include "platform/concurrency/TimerScheduler.h"
#include "session/VelnoteLogger.h"
#include "session/settings/UserSettings.h"

#include <exception>
#include <utility>

namespace velnote {
namespace {
// None when the canceller cannot be made (logged): the microphone is then recorded as it comes.
std::shared_ptr<platform::EchoCanceller> makeCanceller() {
    try {
        return std::make_shared<platform::EchoCanceller>();
    } catch (const std::exception& e) {
        VelnoteLogger::audio().error("[MicCapture] failed to set voice processing to {}: {}", true, e.what());
        return nullptr;
    }
}

constexpr CaptureAlertText kNoInput{"マイクが接続されていません。マイクが接続されるまでマイク音声は録音されま"
                                    "せん（システム音声は録音されます）。",
                                    "No microphone is connected. The microphone track records nothing until "
                                    "one is connected; system audio is "
                                    "still recorded."};
} // namespace

MicrophoneCapture::MicrophoneCapture(std::filesystem::path sessionDir, std::optional<std::string> deviceUID,
                                     std::int64_t startChunkIndex, CaptureDependencies dependencies)
    : services_(dependencies), deviceUID_(std::move(deviceUID)),
      processor_(
          CaptureChannel::microphone, services_.gains, services_.mutes,
          services_.chunkSequence(sessionDir, CaptureChannel::microphone, startChunkIndex, onChunkCompleted),
          [this](float level) { services_.publishLevel(CaptureChannel::microphone, level); }),
      client_(services_.clientOptions("microphone")), canceller_(makeCanceller()) {
    processor_.keepTimeline(services_.clock);
    client_.setEventHandler([this](platform::AudioServerEvent event) {
        if (event == platform::AudioServerEvent::source)
            control_.post([this] { chosenMayHaveReturned(); });
    });
    processor_.setFeed([this](std::span<const float> samples, const platform::AudioFormat& format) {
        if (onAudioBuffer) {
            onAudioBuffer(samples, format);
        }
    });
}

MicrophoneCapture::~MicrophoneCapture() {
    client_.setEventHandler({}); // no event reaches the control queue once it is gone
    stop();
    control_
        .submit([this] {
            coolDown_.cancel();
            retry_.cancel();
        })
        .get();
}

void MicrophoneCapture::start() {
    control_
        .submit([this] {
            wanted_ = true;
            try {
                startStream();
            } catch (const platform::AudioServerError&) {
                // The recording controller shows this failure; the capture keeps trying.
                userToldStopped_ = true;
                retryLater();
                throw;
            }
        })
        .get();
}

void MicrophoneCapture::stop() {
    control_
        .submit([this] {
            wanted_ = false;
            retry_.cancel();
            stopStream(true);
            failures_.end(); // the next start's failure is logged afresh
        })
        .get();
}

void MicrophoneCapture::manualRestart() {
    control_
        .submit([this] {
            if (!wanted_) {
                return;
            }
            retry_.cancel();
            stopStream(false);
            try {
                startStream();
            } catch (const platform::AudioServerError&) {
                userToldStopped_ = true; // the caller shows this failure
                retryLater();
                throw;
            }
        })
        .get();
}

void MicrophoneCapture::addPlayedAudio(std::uint64_t position, std::span<const float> samples) {
    if (canceller_) {
        canceller_->addFarEnd(position, samples);
    }
}

std::optional<platform::AudioRecordRequest> MicrophoneCapture::makeRequest() {
    platform::AudioRecordRequest request;
    request.streamName = "Microphone";
    onChosenDevice_ = false;
    if (deviceUID_) {
        if (const auto index = AvailableMicDevice::deviceIDForUID(client_, *deviceUID_)) {
            request.sourceName = *deviceUID_;
            onChosenDevice_ = true;
            VelnoteLogger::audio().info("[MicCapture] set input device uid={} deviceID={}", *deviceUID_,
                                        *index);
        } else {
            failures_.error(VelnoteLogger::audio(), "[MicCapture] device not found for uid={}, using default",
                            *deviceUID_);
        }
    }
    // With no input left, servers offer the monitor of an output as the default source: recorded
    // as the microphone it would copy the system audio into the microphone's track.
    if (!request.sourceName && !defaultIsInput()) {
        return std::nullopt;
    }
    const bool wanted = UserSettings(services_.settings).enableVoiceProcessing();
    const bool enabled = wanted && canceller_;
    if (enabled || !wanted) {
        VelnoteLogger::audio().info("[MicCapture] voiceProcessingEnabled={}", enabled);
    }
    voiceProcessingEnabled_ = enabled;
    return request;
}

bool MicrophoneCapture::defaultIsInput() {
    const std::string name = client_.serverInfo().defaultSourceName;
    const auto source = name.empty() ? std::nullopt : client_.source(name);
    return source && !source->isMonitor;
}

bool MicrophoneCapture::isMonitor(const std::string& sourceName) {
    try {
        const auto source = client_.source(sourceName);
        return source && source->isMonitor;
    } catch (const platform::AudioServerError&) {
        return false; // the stream's own end or the next restart tells
    }
}

void MicrophoneCapture::startStream() {
    try {
        client_.connect();
        if (deviceUID_)
            client_.subscribe({.sources = true}); // to go back to the chosen input when it returns
        const std::optional<platform::AudioRecordRequest> request = makeRequest();
        if (!request) {
            waitForInput();
            return;
        }
        const std::uint64_t generation = ++generation_;
        platform::AudioRecordHandlers handlers;
        // Stamped as it comes: the file-write queue may run late, the server's burst of held
        // audio after a stall arrives at once.
        handlers.data = [this](std::vector<float>&& samples, const platform::AudioFormat& format) {
            writeQueue_.post(
                [this, samples = std::move(samples), format, arrival = services_.clock.now()]() mutable {
                    processor_.process(std::move(samples), format, arrival);
                });
        };
        handlers.resumed = [this] { writeQueue_.post([this] { processor_.streamResumed(); }); };
        handlers.failed = [this, generation](const std::string& reason) {
            control_.post([this, generation, reason] { onStreamInterrupted(generation, reason, true); });
        };
        handlers.moved = [this, generation](const std::string& source) {
            control_.post([this, generation, source] {
                // Moved onto a monitor the user did not choose: the input is gone.
                const bool lost = source != deviceUID_ && isMonitor(source);
                onStreamInterrupted(generation, "moved to " + source, lost);
            });
        };
        writeQueue_.post([this, canceller = voiceProcessingEnabled_ ? canceller_ : nullptr] {
            processor_.setEchoCanceller(canceller);
            processor_.streamStarted();
        });
        stream_ = client_.openRecordStream(*request, std::move(handlers));
        if (const auto told = std::exchange(noInputTold_, std::nullopt)) {
            services_.withdrawRecordingNotice(*told);
        }
        if (const std::size_t failed = failures_.end()) {
            VelnoteLogger::audio().info("[MicCapture] stream restarted after {} failed attempts", failed);
        }
        if (std::exchange(userToldStopped_, false)) {
            services_.presentNotice(captureTexts(CaptureChannel::microphone).resumedNotice.localized());
        }
        if (!didLogStartFormats_) {
            didLogStartFormats_ = true;
            VelnoteLogger::audio().info(
                "[MicCapture] start source={} inputFormat={} Hz {} ch targetFormat=16000 Hz 1 ch",
                stream_->sourceName(), stream_->format().sampleRate, stream_->format().channels);
        }
    } catch (const platform::AudioServerError& e) {
        failures_.countAttempt();
        failures_.error(VelnoteLogger::audio(), "[MicCapture] start error: {}", e.what());
        throw;
    }
}

// `closeChunk` at the end of a recording; a restart keeps the chunk for the stream that follows.
void MicrophoneCapture::stopStream(bool closeChunk) {
    stream_.reset();
    ++generation_;
    endedDuringCoolDown_ = false;
    writeQueue_
        .submit([this, closeChunk] {
            if (closeChunk) {
                processor_.finish();
            } else {
                processor_.endStream();
            }
        })
        .get();
}

// Told (and logged) once per stretch without an input, also after the server's outage was told.
void MicrophoneCapture::waitForInput() {
    if (!noInputTold_) {
        VelnoteLogger::audio().error(
            "[MicCapture] no input device: the default source is missing or a monitor");
        userToldStopped_ = true;
        noInputTold_ = kNoInput.localized();
        services_.presentRecordingNotice(*noInputTold_);
    }
    retryLater();
}

void MicrophoneCapture::useDevice(std::optional<std::string> deviceUID) {
    control_
        .submit([this, deviceUID = std::move(deviceUID)]() mutable {
            if (deviceUID == deviceUID_)
                return;
            deviceUID_ = std::move(deviceUID);
            VelnoteLogger::audio().info("[MicCapture] input chosen: {}", deviceUID_.value_or("the default"));
            if (wanted_) {
                retry_.cancel();
                restart();
            }
        })
        .get();
}

// A source came, went or changed: while the chosen input was missing, it may be back.
void MicrophoneCapture::chosenMayHaveReturned() {
    if (!wanted_ || !deviceUID_ || onChosenDevice_ || isRestarting_)
        return;
    if (AvailableMicDevice::deviceIDForUID(client_, *deviceUID_)) {
        VelnoteLogger::audio().info("[MicCapture] the chosen input {} is back", *deviceUID_);
        retry_.cancel();
        restart();
    }
}

// Each try asks on a new connection: PipeWire's answers to one connection can stay behind the
// server's state. Seen once on a busy machine: for 20 s every new client was told the default was
// the input just plugged in, while the capture, asking on the connection it had opened before,
// found no input at every try.
void MicrophoneCapture::retryLater() {
    retry_ = services_.timers.once(services_.reconnectInterval, control_, [this] {
        if (wanted_) {
            client_.disconnect();
            restart();
        }
    });
}

// The stream was moved or ended by the server: the nearest thing here to the hardware
// configuration changing under a running input. A move during the cool-down is ignored (the
// stream still records); an end is only put off until the cool-down is over, since nothing
// would be recorded otherwise.
void MicrophoneCapture::onStreamInterrupted(std::uint64_t generation, const std::string& reason, bool ended) {
    if (generation != generation_ || !wanted_) {
        return;
    }
    if (isRestarting_) {
        endedDuringCoolDown_ = endedDuringCoolDown_ || ended;
        return;
    }
    isRestarting_ = true;
    VelnoteLogger::audio().info("[MicCapture] engine configuration changed, performing full restart ({})",
                                reason);
    restart();
    coolDown_ = services_.timers.once(services_.restartDelay, control_, [this] {
        isRestarting_ = false;
        if (std::exchange(endedDuringCoolDown_, false)) {
            onStreamInterrupted(generation_, "ended during the restart", true);
        } else {
            chosenMayHaveReturned(); // the server's word of it may have come during the pause
        }
    });
}

void MicrophoneCapture::restart() {
    stopStream(false);
    try {
        startStream();
    } catch (const platform::AudioServerError& e) {
        failures_.error(VelnoteLogger::audio(), "[MicCapture] restart failed: {}", e.what());
        if (!std::exchange(userToldStopped_, true)) {
            services_.presentError(captureTexts(CaptureChannel::microphone).stoppedAlert.localized());
        }
        retryLater();
    }
}

} // namespace velnote
