#pragma once

#include "engine/speech/WhisperError.h"
#include "engine/speech/audio/AudioProcessor.h"
#include "engine/speech/audio/AudioStreamTranscriber.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vocalith::testing {

inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Segments one after another, the k-th ending at ends[k] seconds, each with its own text.
inline std::vector<TranscriptionSegment> segmentsEndingAt(const std::vector<float>& ends) {
    std::vector<TranscriptionSegment> segments;
    for (const float end : ends) {
        TranscriptionSegment segment;
        segment.start = end - 1;
        segment.end = end;
        segment.text = " up to " + std::to_string(static_cast<int>(end));
        segments.push_back(segment);
    }
    return segments;
}

inline std::vector<float> endsOf(const std::vector<TranscriptionSegment>& segments) {
    std::vector<float> ends;
    for (const auto& segment : segments)
        ends.push_back(segment.end);
    return ends;
}

// `count` samples, each its position from `first` on: a copy shows where it came from.
inline std::vector<float> positions(std::size_t first, std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(first + i);
    return samples;
}

// A live capture the test feeds by hand: samples (each its position) and one relative energy per
// 0.1 s. It counts the samples its readers copy.
class FakeAudioProcessing : public AudioProcessing {
  public:
    // Appends `seconds` of samples at `energy` and reports one buffer.
    void add(double seconds, float energy) {
        AudioBufferCallback callback;
        {
            std::lock_guard lock(mutex_);
            const auto count = static_cast<std::size_t>(seconds * 16000);
            const std::vector<float> added = positions(samples_.size(), count);
            samples_.insert(samples_.end(), added.begin(), added.end());
            energies_.insert(energies_.end(), count / 1600, energy);
            callback = callback_;
        }
        if (callback)
            callback(std::vector<float>(1600, 0.1f));
    }
    int starts() const { return starts_; }
    int stops() const { return stops_; }
    std::size_t copiedSamples() const { return copied_; }
    std::atomic<bool> failStart{false};
    // Called with the sample count whenever the samples are read (set before the capture starts).
    std::function<void(std::size_t)> onRead;

    std::vector<float> audioSamples() const override { return read(0).samples; }
    StoredSamples audioSamplesFrom(std::int64_t position) const override { return read(position); }
    void purgeAudioSamples(std::int64_t) override {}
    std::vector<float> relativeEnergy() const override {
        std::lock_guard lock(mutex_);
        return energies_;
    }
    int relativeEnergyWindow() const override { return 20; }
    void setRelativeEnergyWindow(int) override {}
    void startRecordingLive(std::optional<DeviceID>, AudioBufferCallback callback) override {
        if (failStart)
            throw WhisperError::microphoneUnavailable("No input device");
        std::lock_guard lock(mutex_);
        samples_.clear();
        energies_.clear();
        callback_ = std::move(callback);
        ++starts_;
    }
    StreamingRecording startStreamingRecordingLive(std::optional<DeviceID>) override { return {}; }
    void pauseRecording() override {}
    void stopRecording() override {
        std::lock_guard lock(mutex_);
        callback_ = {};
        ++stops_;
    }
    void resumeRecordingLive(std::optional<DeviceID>, AudioBufferCallback) override {}
    std::optional<AudioProcessorOutputType> padOrTrim(const std::vector<float>& array, std::int64_t startAt,
                                                      std::int64_t toLength) override {
        return AudioProcessor::padOrTrimAudio(array, startAt, toLength);
    }

  private:
    StoredSamples read(std::int64_t position) const {
        StoredSamples part;
        std::size_t count = 0;
        {
            std::lock_guard lock(mutex_);
            count = samples_.size();
            part.start = std::clamp<std::int64_t>(position, 0, std::ssize(samples_));
            part.samples.assign(samples_.begin() + part.start, samples_.end());
        }
        copied_ += part.samples.size();
        if (onRead)
            onRead(count);
        return part;
    }

    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<float> energies_;
    AudioBufferCallback callback_;
    std::atomic<int> starts_{0};
    std::atomic<int> stops_{0};
    mutable std::atomic<std::size_t> copied_{0};
};

// The engine's transcription task, scripted: pass k answers script[k] (the last entry once the
// script runs out), after sending `progress` reports; `failAt` passes throw.
class FakeTranscriptionTask : public StreamTranscriptionTask {
  public:
    std::vector<std::vector<TranscriptionSegment>> script;
    std::vector<TranscriptionProgress> progress;
    std::vector<std::size_t> failAt; // pass numbers from 1
    float ratio = 1.0f;
    // Called with the pass number as a pass begins (set before the capture starts).
    std::function<void(std::size_t)> onPass;

    TranscriptionResultPtr run(const std::vector<float>& audioArray, const DecodingOptions& options,
                               const ProgressCallback& callback) override {
        std::size_t pass = 0;
        {
            std::lock_guard lock(mutex_);
            audios_.push_back(audioArray);
            sampleCounts_.push_back(audioArray.size());
            clipStarts_.push_back(options.clipTimestamps.empty() ? -1 : options.clipTimestamps.front());
            pass = sampleCounts_.size();
        }
        if (onPass)
            onPass(pass);
        for (const auto& report : progress)
            callback(report);
        if (std::find(failAt.begin(), failAt.end(), pass) != failAt.end())
            throw WhisperError::transcriptionFailed("The decoder failed");
        const auto& segments =
            script.empty() ? std::vector<TranscriptionSegment>{} : script[std::min(pass, script.size()) - 1];
        return std::make_shared<TranscriptionResult>("", segments, "en", TranscriptionTimings{});
    }
    float compressionRatio(const std::vector<std::int64_t>&) const override { return ratio; }

    std::size_t calls() const {
        std::lock_guard lock(mutex_);
        return sampleCounts_.size();
    }
    std::vector<std::size_t> sampleCounts() const {
        std::lock_guard lock(mutex_);
        return sampleCounts_;
    }
    std::vector<float> clipStarts() const {
        std::lock_guard lock(mutex_);
        return clipStarts_;
    }
    // The samples each pass was given.
    std::vector<std::vector<float>> audios() const {
        std::lock_guard lock(mutex_);
        return audios_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::vector<float>> audios_;
    std::vector<std::size_t> sampleCounts_;
    std::vector<float> clipStarts_;
};

} // namespace vocalith::testing
