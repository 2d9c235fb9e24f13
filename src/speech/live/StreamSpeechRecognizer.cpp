#include "speech/live/StreamSpeechRecognizer.h"

#include "engine/speech/Constants.h"
#include "engine/speech/Vocalith.h"
#include "engine/speech/audio/AudioProcessor.h"
#include "engine/speech/audio/AudioStreamTranscriber.h"
#include "engine/speech/transcription/StreamTranscribeTask.h"
#include "engine/speech/transcription/TranscribeTask.h"
#include "platform/concurrency/CallbackGuard.h"
#include "platform/concurrency/CancellationError.h"
#include "platform/concurrency/SystemClock.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "platform/text/Whitespace.h"
#include "processing/modelslot/ModelExecutionSlotHold.h"
#include "session/VelnoteLogger.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

namespace velnote {
namespace {

constexpr std::int64_t kSampleRate = 16000;
// The voice check reads one energy record per 0.1 s of audio.
constexpr std::size_t kBufferFrames = 1600;
// All but the newest segment of a pass are confirmed.
constexpr int kConfirmationSegments = 1;
constexpr float kSilenceThreshold = 0.3f;
constexpr int kCompressionCheckWindow = 60;
// Every pass reads the channel's audio from the start of its store: once this much is confirmed,
// the store starts again at the confirmed end, so passes stay short and memory bounded.
constexpr float kRolloverConfirmedSeconds = 30;
// A store that grows this long without confirmations (silence, passes that lag behind the speech,
// or one endless segment) has the audio after the confirmed end transcribed once and starts again
// after it; one with nothing to transcribe keeps only its newest kKeptSamples.
constexpr std::int64_t kMaxStoredSamples = 120 * kSampleRate;
constexpr std::int64_t kKeptSamples = 30 * kSampleRate;
// Live text of audio older than this is no longer live: a channel that has fallen this far behind
// (its passes kept from the model for so long) drops the older audio, leaving it to the session's
// own transcription.
constexpr std::int64_t kMaxBacklogSamples = 600 * kSampleRate;
// A pause this long after the text of a pass ends its sentence: the text is final at once when the
// pass heard the pause, else the audio after the confirmed end is transcribed once more as final
// text; the store then starts again after it, rather than the text waiting for the next sentence
// to be confirmed. Shorter pauses are a speaker's breath within a sentence.
constexpr std::int64_t kSentencePauseSamples = kSampleRate * 6 / 10;
// Audio after the last pass shorter than this is not transcribed at finish.
constexpr std::int64_t kFinalPassMinimumSamples = kSampleRate * 3 / 10;

// The channel's audio as the stream transcriber reads it: fed by the analysis, not captured.
class FedAudioProcessor final : public vocalith::AudioProcessor {
  public:
    // `onStart` runs when the transcriber starts its "recording".
    explicit FedAudioProcessor(std::function<void()> onStart) : onStart_(std::move(onStart)) {}

    void feed(const std::vector<float>& samples) {
        partial_.insert(partial_.end(), samples.begin(), samples.end());
        stored_ += static_cast<std::int64_t>(samples.size());
        std::size_t at = 0;
        for (; partial_.size() - at >= kBufferFrames; at += kBufferFrames) {
            processBuffer(
                std::vector<float>(partial_.begin() + static_cast<std::ptrdiff_t>(at),
                                   partial_.begin() + static_cast<std::ptrdiff_t>(at + kBufferFrames)));
        }
        partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Every sample fed, also those not yet stored as a whole buffer.
    std::vector<float> allSamples() const {
        std::vector<float> samples = audioSamples();
        samples.insert(samples.end(), partial_.begin(), partial_.end());
        return samples;
    }
    std::int64_t storedSamples() const { return stored_; }

    void startRecordingLive(std::optional<vocalith::DeviceID>,
                            vocalith::AudioBufferCallback callback) override {
        setAudioBufferCallback(std::move(callback));
        if (onStart_) {
            onStart_();
        }
    }
    vocalith::StreamingRecording startStreamingRecordingLive(std::optional<vocalith::DeviceID>) override {
        throw std::logic_error("fed audio has no capture to stream");
    }
    void pauseRecording() override {}
    void stopRecording() override { setAudioBufferCallback({}); }
    void resumeRecordingLive(std::optional<vocalith::DeviceID>,
                             vocalith::AudioBufferCallback callback) override {
        if (callback) {
            setAudioBufferCallback(std::move(callback));
        }
    }

  private:
    std::function<void()> onStart_;
    std::vector<float> partial_; // the feeder's only
    std::int64_t stored_ = 0;    // the feeder's only
};

std::string joinedText(std::vector<vocalith::TranscriptionSegment>::const_iterator begin,
                       std::vector<vocalith::TranscriptionSegment>::const_iterator end) {
    std::string text;
    for (auto it = begin; it != end; ++it) {
        const std::string part = platform::trimWhitespace(it->text);
        // The model's own marks for what is not speech ("[BLANK_AUDIO]", "[Music]") are no text.
        const bool mark = part.size() >= 2 && part.front() == '[' && part.back() == ']';
        if (!part.empty() && !mark) {
            text += text.empty() ? part : " " + part;
        }
    }
    return text;
}

// Every pass holds the model slot, after the recorded sessions' transcriptions. A finish or a
// cancel (`slotStop`) ends the wait for the slot of a pass; only a cancel (`runStop`) cuts short a
// pass that holds it, since a finish still wants its texts. The last pass at finish waits only
// behind runs it outranks, which give way (a line of the live translation), so a stop never waits
// for a recorded session's transcription and never loses its last text to a translation.
class SlotTranscribeTask final : public vocalith::StreamTranscribeTask {
  public:
    SlotTranscribeTask(std::shared_ptr<vocalith::TranscribeTask> task, ModelExecutionScheduler& scheduler,
                       std::stop_token slotStop, std::stop_token runStop)
        : StreamTranscribeTask(std::move(task)), scheduler_(scheduler), slotStop_(std::move(slotStop)),
          runStop_(std::move(runStop)) {}

    vocalith::TranscriptionResultPtr run(const std::vector<float>& audioArray,
                                         const vocalith::DecodingOptions& options,
                                         const ProgressCallback& callback) override {
        const ModelExecutionSlotHold slot(scheduler_, ModelExecutionPriority::liveTranscription, slotStop_);
        return heard(task()->run(audioArray, inHeardLanguage(options), callback, runStop_));
    }

    // Throws platform::CancellationError when a higher priority holds or wants the slot.
    vocalith::TranscriptionResultPtr runLast(const std::vector<float>& audioArray,
                                             const vocalith::DecodingOptions& options) {
        const ModelExecutionSlotHold slot(
            scheduler_,
            scheduler_.reserveSlotUnlessOutranked(ModelExecutionPriority::liveTranscription, runStop_).get());
        return heard(task()->run(audioArray, inHeardLanguage(options), {}, runStop_));
    }

  private:
    // With the language detected, the first pass that hears words settles it for the channel. A
    // pass's window starts at the confirmed end, often on a pause; one of a pause and a breath or
    // noise came out as another language, and the speech after it was written in that language.
    // The passes of a channel run one at a time on its thread.
    vocalith::DecodingOptions inHeardLanguage(vocalith::DecodingOptions options) const {
        if (!options.language && heardLanguage_) {
            options.language = heardLanguage_;
            options.detectLanguage = false;
        }
        return options;
    }
    vocalith::TranscriptionResultPtr heard(vocalith::TranscriptionResultPtr result) {
        if (!heardLanguage_ && result) {
            const auto segments = result->segments();
            if (!joinedText(segments.begin(), segments.end()).empty()) {
                heardLanguage_ = result->language();
            }
        }
        return result;
    }

    std::optional<std::string> heardLanguage_;
    ModelExecutionScheduler& scheduler_;
    std::stop_token slotStop_;
    std::stop_token runStop_;
};

// Absent `language`: detected until a pass hears words (see SlotTranscribeTask).
vocalith::DecodingOptions liveDecodingOptions(const std::optional<std::string>& language) {
    vocalith::DecodingOptions options;
    options.language = language;
    options.detectLanguage = !language;
    options.temperatureFallbackCount = 1; // a live pass is repeated anyway a second later
    options.sampleLength = 224;
    options.skipSpecialTokens = true;
    // A live window starts at the confirmed end, so on a pause more often than not.
    options.decodeEachWindowOnItsOwnAudio();
    return options;
}

std::shared_ptr<vocalith::Vocalith> loadEngine(const std::filesystem::path& folder, int threads) {
    vocalith::VocalithConfig config;
    config.modelFolder = folder.string();
    config.tokenizerFolder = folder;
    config.computeOptions = vocalith::ModelComputeOptions{.threads = std::max(threads, 1)};
    config.verbose = false;
    config.load = true;
    config.download = false;
    return vocalith::Vocalith::create(config);
}

} // namespace

struct StreamSpeechRecognizer::EngineCache {
    std::mutex mutex; // held through a load: a second channel waits and shares the engine
    std::map<std::filesystem::path, std::weak_ptr<vocalith::Vocalith>> engines;

    std::shared_ptr<vocalith::Vocalith> engine(const std::filesystem::path& folder, int threads) {
        std::lock_guard lock(mutex);
        if (auto held = engines[folder].lock()) {
            return held;
        }
        auto made = loadEngine(folder, threads);
        engines[folder] = made;
        return made;
    }
};

// One channel: a thread that loads the engine, then runs stream transcribers one after the other
// (a new one whenever the store rolls over) until finish() or cancel().
class StreamSpeechRecognizer::Analysis final : public platform::SpeechAnalysis {
  public:
    Analysis(std::shared_ptr<EngineCache> engines, const StreamRecognizerOptions& options,
             std::filesystem::path folder, std::optional<std::string> language,
             platform::SpeechAnalysisCallbacks callbacks)
        : engines_(std::move(engines)),
          scheduler_(options.scheduler ? *options.scheduler : ModelExecutionScheduler::shared()),
          clock_(options.clock ? *options.clock : platform::SystemClock::shared()), threads_(options.threads),
          folder_(std::move(folder)), options_(liveDecodingOptions(language)),
          callbacks_(std::move(callbacks)), processor_(newProcessor()),
          thread_([this](std::stop_token stop) { run(stop); }) {}

    ~Analysis() override { cancel(); }

    void feed(std::vector<float> samples) override {
        std::lock_guard lock(mutex_);
        if (finishing_) {
            return;
        }
        processor_->feed(samples);
        const bool overgrown = processor_->storedSamples() >= kMaxStoredSamples;
        if (run_ && (overgrown || run_->confirmedEnd >= kRolloverConfirmedSeconds)) {
            stopRun(/*rollover=*/true);
        } else if (run_ && run_->finalisedAt < 0 && pausedAfterInterim(*run_)) {
            run_->settle = true;
            stopRun(/*rollover=*/true);
        }
    }

    void finish() override {
        passStop_.request_stop();
        std::lock_guard lock(mutex_);
        finishing_ = true;
        stopRun(false);
        ended_.notify_all();
    }

    void cancel() override {
        thread_.request_stop();
        finish();
        guard_.revoke();
    }

  private:
    // What the state callback of one transcriber shares with the feeder.
    struct Run {
        double storeStart = 0; // where its store starts in the analysis's input, seconds
        vocalith::AudioStreamTranscriber* transcriber = nullptr;
        std::atomic<float> confirmedEnd{0};
        std::atomic<bool> rollover{false};
        std::atomic<bool> hasInterim{false};  // the latest pass left unconfirmed text
        std::atomic<std::int64_t> passEnd{0}; // the store's samples the latest pass covered
        std::atomic<bool> settle{false};      // the rollover transcribes the rest first
        // Where a text made final at a pause ends in the store; -1: none. Its run reports no more.
        std::atomic<std::int64_t> finalisedAt{-1};
    };
    struct Outcome {
        vocalith::AudioStreamTranscriber::State state;
        bool failed = false;
        bool settle = false;
        std::int64_t finalisedAt = -1;
    };
    // The channel's audio as the passes read it.
    struct Store {
        std::vector<float> samples;
        std::vector<float> energies;
        std::int64_t start = 0; // samples of the analysis's input before it
    };

    std::shared_ptr<FedAudioProcessor> newProcessor() {
        // A stop that came before the transcriber marked itself recording would be lost: it is
        // repeated once the transcriber starts.
        return std::make_shared<FedAudioProcessor>([this] {
            std::lock_guard lock(mutex_);
            if (run_ && (finishing_ || run_->rollover)) {
                run_->transcriber->stopStreamTranscription();
            }
        });
    }

    // Under mutex_.
    void stopRun(bool rollover) {
        if (run_ && !run_->rollover.exchange(rollover)) {
            run_->transcriber->stopStreamTranscription();
        }
    }

    // Under mutex_: the latest pass left interim text and the audio since it ends in a pause.
    bool pausedAfterInterim(const Run& run) const {
        const std::int64_t stored = processor_->storedSamples();
        if (!run.hasInterim || run.rollover || stored - run.passEnd < kSentencePauseSamples) {
            return false;
        }
        const std::vector<float> energies = processor_->relativeEnergy();
        const auto paused = static_cast<std::size_t>(kSentencePauseSamples / kBufferFrames);
        return energies.size() >= paused &&
               std::none_of(energies.end() - static_cast<std::ptrdiff_t>(paused), energies.end(),
                            [](float energy) { return energy > kSilenceThreshold; });
    }

    void report(const std::function<void()>& call) { guard_.run(call); }
    void report(std::string text, bool isFinal, double audioEnd) {
        report([&] {
            callbacks_.onResult({.text = std::move(text), .isFinal = isFinal, .audioEnd = audioEnd});
        });
    }
    static double seconds(std::int64_t samples) { return static_cast<double>(samples) / kSampleRate; }

    void run(const std::stop_token& stop) {
        std::shared_ptr<vocalith::Vocalith> engine;
        std::shared_ptr<SlotTranscribeTask> task;
        try {
            engine = engines_->engine(folder_, threads_);
            task = makeTask(*engine, stop);
        } catch (const std::exception& error) {
            const std::string description =
                "the speech model could not be loaded: " + std::string(error.what());
            report([&] { callbacks_.onError(platform::SpeechAnalysisFailure::start, description); });
            waitForEnd(stop);
            return;
        }
        while (!stop.stop_requested()) {
            const Outcome outcome = transcribe(task);
            if (stop.stop_requested()) {
                return;
            }
            if (outcome.failed) {
                failDecoding(stop);
                return;
            }
            if (isFinishing()) {
                finalPass(*task, settledState(outcome));
                if (!stop.stop_requested()) {
                    report([&] { callbacks_.onEnd(); });
                }
                return;
            }
            // A pass that fails here would fail again at once on the same overgrown store.
            if (!rollOver(*task, outcome) && !stop.stop_requested() && !isFinishing()) {
                failDecoding(stop);
                return;
            }
        }
    }

    void failDecoding(const std::stop_token& stop) {
        report(
            [&] { callbacks_.onError(platform::SpeechAnalysisFailure::decoding, "speech decoding failed"); });
        waitForEnd(stop);
    }

    std::shared_ptr<SlotTranscribeTask> makeTask(vocalith::Vocalith& engine, const std::stop_token& stop) {
        auto tokenizer = engine.tokenizer();
        if (!tokenizer) {
            throw std::runtime_error("the model has no tokenizer");
        }
        auto task = engine.setupTranscribeTask(engine.currentTimings(), platform::Progress::make(),
                                               engine.audioProcessor(), engine.audioEncoder(),
                                               engine.featureExtractor(), engine.segmentSeeker(),
                                               engine.textDecoder(), std::move(tokenizer));
        return std::make_shared<SlotTranscribeTask>(std::move(task), scheduler_, passStop_.get_token(), stop);
    }

    // Runs one transcriber over the current store until it is stopped or a pass fails.
    Outcome transcribe(const std::shared_ptr<SlotTranscribeTask>& task) {
        auto run = std::make_shared<Run>();
        std::shared_ptr<FedAudioProcessor> processor;
        {
            std::lock_guard lock(mutex_);
            processor = processor_;
            run->storeStart = seconds(storeStart_);
        }
        vocalith::AudioStreamTranscriber transcriber(
            task, processor, options_, kConfirmationSegments, kSilenceThreshold, kCompressionCheckWindow,
            /*useVAD=*/true,
            [this, run](const vocalith::AudioStreamTranscriber::State& before,
                        const vocalith::AudioStreamTranscriber::State& after) {
                onState(*run, before, after);
            },
            &clock_);
        run->transcriber = &transcriber;
        {
            std::lock_guard lock(mutex_);
            if (finishing_) {
                return {};
            }
            run_ = run;
        }
        transcriber.startStreamTranscription();
        std::lock_guard lock(mutex_);
        run_.reset();
        return {.state = transcriber.state(),
                .failed = !run->rollover && !finishing_,
                .settle = run->settle,
                .finalisedAt = run->finalisedAt};
    }

    // On the transcriber's executor: new confirmed segments are a final text, the unconfirmed
    // ones the interim text, or a final text too when the pass heard the pause after them.
    void onState(Run& run, const vocalith::AudioStreamTranscriber::State& before,
                 const vocalith::AudioStreamTranscriber::State& after) {
        if (run.finalisedAt >= 0) {
            return;
        }
        run.confirmedEnd = after.lastConfirmedSegmentEndSeconds;
        run.hasInterim = !after.unconfirmedSegments.empty();
        run.passEnd = after.lastBufferSize;
        const auto& confirmed = after.confirmedSegments;
        if (confirmed.size() > before.confirmedSegments.size()) {
            std::string text =
                joinedText(confirmed.begin() + static_cast<std::ptrdiff_t>(before.confirmedSegments.size()),
                           confirmed.end());
            lastInterim_.clear();
            if (!text.empty()) {
                report(std::move(text), true, run.storeStart + confirmed.back().end);
            }
        }
        const auto& unconfirmed = after.unconfirmedSegments;
        if (unconfirmed != before.unconfirmedSegments && !unconfirmed.empty() && endsInPause(after)) {
            finalise(run, after);
        } else if (unconfirmed != before.unconfirmedSegments) {
            std::string text = joinedText(unconfirmed.begin(), unconfirmed.end());
            if (!text.empty() && text != lastInterim_) {
                lastInterim_ = text;
                report(std::move(text), false, run.storeStart + unconfirmed.back().end);
            }
        }
    }

    static bool endsInPause(const vocalith::AudioStreamTranscriber::State& state) {
        const auto covered =
            static_cast<std::size_t>(std::max<std::int64_t>(state.lastBufferSize, 0)) / kBufferFrames;
        const auto paused = static_cast<std::size_t>(kSentencePauseSamples / kBufferFrames);
        const auto& energies = state.bufferEnergy;
        return covered >= paused && energies.size() >= covered &&
               std::none_of(energies.begin() + static_cast<std::ptrdiff_t>(covered - paused),
                            energies.begin() + static_cast<std::ptrdiff_t>(covered),
                            [](float energy) { return energy > kSilenceThreshold; });
    }

    // The pass heard the pause after its text: that text is the sentence's, final now. The run
    // ends, and the next store starts where the pass's audio ended.
    void finalise(Run& run, const vocalith::AudioStreamTranscriber::State& after) {
        const auto& unconfirmed = after.unconfirmedSegments;
        std::string text = joinedText(unconfirmed.begin(), unconfirmed.end());
        lastInterim_.clear();
        run.finalisedAt = after.lastBufferSize;
        if (!text.empty()) {
            report(std::move(text), true, run.storeStart + unconfirmed.back().end);
        }
        run.rollover = true;
        run.transcriber->stopStreamTranscription();
    }

    // The transcriber's state with a text made final at a pause counted as confirmed.
    static vocalith::AudioStreamTranscriber::State settledState(const Outcome& outcome) {
        auto state = outcome.state;
        if (outcome.finalisedAt >= 0) {
            state.lastConfirmedSegmentEndSeconds =
                std::max(state.lastConfirmedSegmentEndSeconds,
                         static_cast<float>(static_cast<double>(outcome.finalisedAt) / kSampleRate));
            state.unconfirmedSegments.clear();
        }
        return state;
    }

    Store store() {
        std::lock_guard lock(mutex_);
        return {.samples = processor_->allSamples(),
                .energies = processor_->relativeEnergy(),
                .start = storeStart_};
    }

    static std::int64_t confirmedSample(const vocalith::AudioStreamTranscriber::State& state,
                                        std::int64_t size) {
        return std::clamp<std::int64_t>(
            static_cast<std::int64_t>(state.lastConfirmedSegmentEndSeconds * kSampleRate), 0, size);
    }

    // A new store from the confirmed end; an overgrown one, or one whose interim text a pause
    // ended, has the rest transcribed before it goes. False when that pass failed: the store then
    // keeps the audio.
    bool rollOver(SlotTranscribeTask& task, const Outcome& outcome) {
        const auto state = settledState(outcome);
        const Store current = store();
        const auto size = static_cast<std::int64_t>(current.samples.size());
        std::int64_t keepFrom = confirmedSample(state, size);
        bool settled = true;
        // At finish the last pass takes all of it.
        if ((size - keepFrom >= kMaxStoredSamples || outcome.settle) && !isFinishing()) {
            std::tie(keepFrom, settled) = settle(task, state, current, keepFrom);
        }
        std::lock_guard lock(mutex_);
        // Everything fed meanwhile (during a long last pass) goes to the new store as well.
        const std::vector<float> samples = processor_->allSamples();
        keepFrom = std::min<std::int64_t>(keepFrom, static_cast<std::int64_t>(samples.size()));
        auto fresh = newProcessor();
        fresh->feed(std::vector<float>(samples.begin() + keepFrom, samples.end()));
        processor_ = std::move(fresh);
        storeStart_ += keepFrom;
        return settled;
    }

    // The audio after `from` of a store that grew too long: transcribed once as final text when
    // there is speech in it. Returns where the new store starts (after what was transcribed, or
    // after the silence; where it was when the pass failed) and whether no pass failed.
    std::pair<std::int64_t, bool> settle(SlotTranscribeTask& task,
                                         const vocalith::AudioStreamTranscriber::State& state,
                                         const Store& current, std::int64_t from) {
        const auto size = static_cast<std::int64_t>(current.samples.size());
        if (size - from > kMaxBacklogSamples) {
            VelnoteLogger::processing().error(
                "realtime: live transcription is {} s behind; {} s are left out", (size - from) / kSampleRate,
                (size - from - kMaxBacklogSamples) / kSampleRate);
            from = size - kMaxBacklogSamples;
        }
        switch (transcribeRest(task, state, current, from)) {
        case Rest::transcribed:
            return {size, true};
        case Rest::silent:
            return {std::max(from, size - kKeptSamples), true};
        case Rest::failed:
            break;
        }
        return {from, false};
    }

    // At finish: the audio after the confirmed end, when the last pass left something there, is
    // transcribed once more and reported as final.
    void finalPass(SlotTranscribeTask& task, const vocalith::AudioStreamTranscriber::State& state) {
        const Store current = store();
        const auto size = static_cast<std::int64_t>(current.samples.size());
        const std::int64_t confirmed = confirmedSample(state, size);
        if (size - confirmed >= kFinalPassMinimumSamples) {
            transcribeRest(task, state, current, confirmed);
        }
    }

    // One pass over the store from `from` when the last pass of `state` left text there or voice
    // came after it; its text is final.
    enum class Rest { silent, transcribed, failed };
    Rest transcribeRest(SlotTranscribeTask& task, const vocalith::AudioStreamTranscriber::State& state,
                        const Store& current, std::int64_t from) {
        const auto size = static_cast<std::int64_t>(current.samples.size());
        const float unheard = static_cast<float>(size - state.lastBufferSize) / kSampleRate;
        const bool speech = !state.unconfirmedSegments.empty() ||
                            (unheard > 0 && vocalith::AudioProcessor::isVoiceDetected(
                                                current.energies, unheard, kSilenceThreshold));
        if (!speech) {
            return Rest::silent;
        }
        vocalith::DecodingOptions options = options_;
        options.clipTimestamps = {static_cast<float>(seconds(from))};
        try {
            const auto result = isFinishing() ? task.runLast(current.samples, options)
                                              : task.run(current.samples, options, {});
            const auto segments = result ? result->segments() : std::vector<vocalith::TranscriptionSegment>{};
            std::string text = joinedText(segments.begin(), segments.end());
            lastInterim_.clear();
            if (!text.empty()) {
                report(std::move(text), true, seconds(current.start) + segments.back().end);
            }
            return Rest::transcribed;
        } catch (const platform::CancellationError&) {
            VelnoteLogger::processing().info(
                "realtime: the model slot is taken at stop; no last stream pass");
            return Rest::failed;
        } catch (const std::exception& error) {
            VelnoteLogger::processing().error("realtime: last stream pass failed: {}", error.what());
            return Rest::failed;
        }
    }

    bool isFinishing() {
        std::lock_guard lock(mutex_);
        return finishing_;
    }

    // After a failure the caller may still finish() and wait for onEnd.
    void waitForEnd(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, stop, [this] { return finishing_; });
        lock.unlock();
        if (!stop.stop_requested()) {
            report([&] { callbacks_.onEnd(); });
        }
    }

    std::shared_ptr<EngineCache> engines_;
    ModelExecutionScheduler& scheduler_;
    platform::Clock& clock_;
    const int threads_;
    const std::filesystem::path folder_;
    const vocalith::DecodingOptions options_;
    platform::SpeechAnalysisCallbacks callbacks_;
    platform::CallbackGuard guard_;
    std::string lastInterim_; // the transcribers' executors, one after the other, then the thread

    std::mutex mutex_;
    std::condition_variable_any ended_;
    // Under mutex_:
    bool finishing_ = false;
    std::shared_ptr<FedAudioProcessor> processor_;
    std::int64_t storeStart_ = 0; // samples of the analysis's input before processor_'s
    std::shared_ptr<Run> run_;
    std::stop_source passStop_; // requested by finish() and cancel(): no pass waits for the slot

    std::jthread thread_; // last: starts when everything above exists, joins before it goes
};

StreamSpeechRecognizer::StreamSpeechRecognizer(StreamRecognizerOptions options)
    : options_(std::move(options)), engines_(std::make_shared<EngineCache>()) {}

std::optional<std::string> StreamSpeechRecognizer::engineLanguage(const std::string& localeIdentifier) {
    const std::string tag = platform::canonicalLocaleIdentifier(localeIdentifier);
    std::string language = tag.substr(0, tag.find('-'));
    std::transform(language.begin(), language.end(), language.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (vocalith::Constants::languageCodes().count(language) == 0) {
        return std::nullopt;
    }
    return language;
}

std::optional<platform::AudioFormat>
StreamSpeechRecognizer::bestAvailableAudioFormat(const std::string& localeIdentifier) {
    const bool detected = localeIdentifier == platform::kDetectedLanguageLocale;
    if ((!detected && !engineLanguage(localeIdentifier)) || !options_.modelFolder ||
        !options_.modelFolder()) {
        return std::nullopt;
    }
    return kAnalyzerFormat;
}

std::unique_ptr<platform::SpeechAnalysis>
StreamSpeechRecognizer::start(const std::string& localeIdentifier,
                              platform::SpeechAnalysisCallbacks callbacks) {
    // A locale or model missing by now fails to load, reported through onError.
    const auto folder = options_.modelFolder ? options_.modelFolder() : std::nullopt;
    std::optional<std::string> language;
    if (localeIdentifier != platform::kDetectedLanguageLocale) {
        language = engineLanguage(localeIdentifier).value_or("en");
    }
    return std::make_unique<Analysis>(engines_, options_, folder.value_or(std::filesystem::path()),
                                      std::move(language), std::move(callbacks));
}

} // namespace velnote
