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
#include "platform/text/CaseMapping.h"
#include "processing/modelslot/ModelExecutionSlotHold.h"
#include "session/VelnoteLogger.h"
#include "speech/live/LiveTranscriptText.h"
#include "speech/live/SpeechPauses.h"
#include "speech/ondevice/SpeechModelMemory.h"
#include "speech/ondevice/SpeechModelUnavailableError.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

namespace velnote {
namespace {

constexpr std::int64_t kSampleRate = 16000;
constexpr std::int64_t kBufferFrames = SpeechPauses::kBufferSamples;
// A pass confirms none of its segments: its text is interim, and the final text of a span between
// pauses comes from one pass over exactly that span (see SpeechPauses), so it does not depend on
// where the audio happened to end when a pass began.
constexpr int kNoConfirmation = std::numeric_limits<int>::max();
constexpr int kCompressionCheckWindow = 60;
// The transcriber's own voice check, which starts the interim passes.
constexpr float kSilenceThreshold = 0.3f;
// Live text of audio older than this is no longer live: a channel that has fallen this far behind
// (its passes kept from the model for so long) drops the older audio, leaving it to the session's
// own transcription.
constexpr std::int64_t kMaxBacklogSamples = 600 * kSampleRate;
// A final pass still waiting for the slot when the store has grown this much past that limit is
// given up, so the store is cut back while the slot stays taken, not only once a pass has run.
constexpr std::int64_t kBacklogSlackSamples = 30 * kSampleRate;
// Audio after the last cut shorter than this is not transcribed at finish.
constexpr std::int64_t kFinalPassMinimumSamples = kSampleRate * 3 / 10;

// The channel's audio as the stream transcriber reads it: fed by the analysis, not captured.
class FedAudioProcessor final : public vocalith::AudioProcessor {
  public:
    // `onStart` runs when the transcriber starts its "recording", `onLook` whenever its loop looks
    // at the audio (before it decides on a pass), on the loop's thread.
    FedAudioProcessor(std::function<void()> onStart, std::function<void()> onLook)
        : onStart_(std::move(onStart)), onLook_(std::move(onLook)) {}

    void feed(const std::vector<float>& samples) {
        partial_.insert(partial_.end(), samples.begin(), samples.end());
        const auto whole = static_cast<std::size_t>(kBufferFrames);
        std::size_t at = 0;
        for (; partial_.size() - at >= whole; at += whole) {
            processBuffer(std::vector<float>(partial_.begin() + static_cast<std::ptrdiff_t>(at),
                                             partial_.begin() + static_cast<std::ptrdiff_t>(at + whole)));
        }
        partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Every sample fed, also those not yet stored as a whole buffer.
    std::vector<float> allSamples() const {
        std::vector<float> samples = AudioProcessor::audioSamples();
        samples.insert(samples.end(), partial_.begin(), partial_.end());
        return samples;
    }

    vocalith::StoredSamples audioSamplesFrom(std::int64_t position) const override {
        if (onLook_) {
            onLook_();
        }
        return AudioProcessor::audioSamplesFrom(position);
    }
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
    std::function<void()> onLook_;
    std::vector<float> partial_; // the feeder's only
};

std::string joinedText(std::vector<vocalith::TranscriptionSegment>::const_iterator begin,
                       std::vector<vocalith::TranscriptionSegment>::const_iterator end) {
    std::vector<std::string> texts;
    for (auto it = begin; it != end; ++it)
        texts.push_back(it->text);
    return joinedSegmentTexts(texts);
}

// Requested once either of two stops is.
class EitherStop {
  public:
    EitherStop(const std::stop_token& first, const std::stop_token& second)
        : first_(first, Request{&source_}), second_(second, Request{&source_}) {}
    std::stop_token token() const { return source_.get_token(); }

  private:
    struct Request {
        std::stop_source* source;
        void operator()() const { source->request_stop(); }
    };
    std::stop_source source_;
    std::stop_callback<Request> first_;
    std::stop_callback<Request> second_;
};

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
        try {
            const EitherStop waitStop(slotStop_, abandon_);
            const ModelExecutionSlotHold slot(scheduler_, ModelExecutionPriority::liveTranscription,
                                              waitStop.token());
            return heard(task()->run(audioArray, inHeardLanguage(options), callback, runStop_));
        } catch (const platform::CancellationError&) {
            if (!abandon_.stop_requested() || slotStop_.stop_requested()) {
                throw;
            }
            return nullptr;
        }
    }

    // From now on a pass of run() still waiting for the slot once `abandon` is requested does not
    // start and has no result; one that holds the slot runs on, its interim text showing the last
    // words before the final text comes. On the thread that runs the passes.
    void abandonOn(std::stop_token abandon) { abandon_ = std::move(abandon); }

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
    // pass's window starts at the last cut, often on a pause; one of a pause and a breath or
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
    std::stop_token abandon_;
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
    // A live window starts at the last cut, so on a pause more often than not.
    options.decodeEachWindowOnItsOwnAudio();
    return options;
}

// Every pass holds the model slot, so the channels' passes run one at a time, and a pass decodes
// its windows one after the other.
constexpr int kWindowsAtOnce = 1;

// The model as the user knows it: its variant folder's name without the repository's prefix.
std::string modelName(const std::filesystem::path& folder) {
    constexpr std::string_view kPrefix = "openai_whisper-";
    const std::string name = folder.filename().string();
    return name.starts_with(kPrefix) ? name.substr(kPrefix.size()) : name;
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

    // Throws SpeechModelNeedsMoreMemoryError when the engine is not loaded yet and needs more
    // memory than `availableMemory` gives.
    std::shared_ptr<vocalith::Vocalith>
    engine(const std::filesystem::path& folder, int threads,
           const std::function<std::optional<std::uint64_t>()>& availableMemory) {
        std::lock_guard lock(mutex);
        if (auto held = engines[folder].lock()) {
            return held;
        }
        requireMemoryToRun(modelName(folder), folder, kWindowsAtOnce, availableMemory);
        auto made = loadEngine(folder, threads);
        engines[folder] = made;
        return made;
    }
};

// One channel: a thread that loads the engine, then runs stream transcribers one after the other
// (a new one after every cut at a pause) until finish() or cancel().
class StreamSpeechRecognizer::Analysis final : public platform::SpeechAnalysis {
  public:
    Analysis(std::shared_ptr<EngineCache> engines, const StreamRecognizerOptions& options,
             std::filesystem::path folder, std::optional<std::string> language,
             platform::SpeechAnalysisCallbacks callbacks)
        : engines_(std::move(engines)),
          scheduler_(options.scheduler ? *options.scheduler : ModelExecutionScheduler::shared()),
          clock_(options.clock ? *options.clock : platform::SystemClock::shared()), threads_(options.threads),
          availableMemory_(options.availableMemory), folder_(std::move(folder)),
          options_(liveDecodingOptions(language)), callbacks_(std::move(callbacks)),
          processor_(newProcessor()), thread_([this](std::stop_token stop) { run(stop); }) {}

    ~Analysis() override { cancel(); }

    void feed(std::vector<float> samples) override {
        std::lock_guard lock(mutex_);
        if (finishing_) {
            return;
        }
        processor_->feed(samples);
        pauses_.add(samples);
        fed_ += std::ssize(samples);
        if (fed_ - storeStart_ > kMaxBacklogSamples + kBacklogSlackSamples) {
            overgrown_.request_stop();
        }
        // A cut ends a pass's wait for the slot at once; the run ends at its transcriber's next
        // look at the audio, between passes, where its loop decides on passes too.
        if (run_ && pauses_.next()) {
            run_->abandon.request_stop();
        }
    }

    void finish() override {
        passStop_.request_stop();
        std::lock_guard lock(mutex_);
        finishing_ = true;
        stopRun();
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
        std::atomic<bool> stopped{false};
        // Requested when a cut appears: an interim pass still waiting for the slot is of no use.
        std::stop_source abandon;
    };
    // The channel's audio as the passes read it.
    struct Store {
        std::vector<float> samples;
        std::int64_t start = 0; // samples of the analysis's input before it
    };

    std::shared_ptr<FedAudioProcessor> newProcessor() {
        // A stop that came before the transcriber marked itself recording would be lost: it is
        // repeated once the transcriber starts. The run ends at the first look that finds a cut,
        // before a pass starts on audio that is about to be transcribed as final text.
        return std::make_shared<FedAudioProcessor>(
            [this] {
                std::lock_guard lock(mutex_);
                if (run_ && (finishing_ || run_->stopped)) {
                    run_->transcriber->stopStreamTranscription();
                }
            },
            [this] {
                std::lock_guard lock(mutex_);
                if (pauses_.next()) {
                    stopRun();
                }
            });
    }

    // Under mutex_.
    void stopRun() {
        if (run_ && !run_->stopped.exchange(true)) {
            run_->transcriber->stopStreamTranscription();
        }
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
            engine = engines_->engine(folder_, threads_, availableMemory_);
            task = makeTask(*engine, stop);
        } catch (const SpeechModelNeedsMoreMemoryError& error) {
            report([&] { callbacks_.onError(platform::SpeechAnalysisFailure::memory, error.what()); });
            waitForEnd(stop);
            return;
        } catch (const std::exception& error) {
            const std::string description =
                "the speech model could not be loaded: " + std::string(error.what());
            report([&] { callbacks_.onError(platform::SpeechAnalysisFailure::start, description); });
            waitForEnd(stop);
            return;
        }
        while (!stop.stop_requested()) {
            if (isFinishing()) {
                finalPass(*task);
                if (!stop.stop_requested()) {
                    report([&] { callbacks_.onEnd(); });
                }
                return;
            }
            // A pass that fails here would fail again at once on the same audio.
            if (!transcribeCuts(*task) || (!transcribe(task) && !isFinishing())) {
                if (!stop.stop_requested()) {
                    failDecoding(stop);
                }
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

    // Runs one transcriber over the current store, its passes giving the interim text, until the
    // store holds a cut, a finish or cancel comes, or a pass fails (false).
    bool transcribe(const std::shared_ptr<SlotTranscribeTask>& task) {
        auto run = std::make_shared<Run>();
        std::shared_ptr<FedAudioProcessor> processor;
        {
            std::lock_guard lock(mutex_);
            processor = processor_;
            run->storeStart = seconds(storeStart_);
        }
        vocalith::AudioStreamTranscriber transcriber(
            task, processor, options_, kNoConfirmation, kSilenceThreshold, kCompressionCheckWindow,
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
                return true;
            }
            run_ = run;
        }
        task->abandonOn(run->abandon.get_token());
        transcriber.startStreamTranscription();
        task->abandonOn({});
        std::lock_guard lock(mutex_);
        run_.reset();
        return run->stopped;
    }

    // On the transcriber's executor: the segments of the latest pass are the interim text.
    void onState(const Run& run, const vocalith::AudioStreamTranscriber::State& before,
                 const vocalith::AudioStreamTranscriber::State& after) {
        const auto& segments = after.unconfirmedSegments;
        if (segments == before.unconfirmedSegments) {
            return;
        }
        std::string text = joinedText(segments.begin(), segments.end());
        if (!text.empty() && text != lastInterim_) {
            lastInterim_ = text;
            report(std::move(text), false, run.storeStart + segments.back().end);
        }
    }

    Store store() {
        std::lock_guard lock(mutex_);
        return {.samples = processor_->allSamples(), .start = storeStart_};
    }

    // The store from `from` on (a whole 0.1 s), with everything fed meanwhile.
    void dropFront(std::int64_t from) {
        std::lock_guard lock(mutex_);
        const std::vector<float> samples = processor_->allSamples();
        from = std::clamp<std::int64_t>(from - from % kBufferFrames, 0, std::ssize(samples));
        auto fresh = newProcessor();
        fresh->feed(std::vector<float>(samples.begin() + from, samples.end()));
        processor_ = std::move(fresh);
        pauses_.dropFront(from);
        storeStart_ += from;
    }

    std::optional<SpeechPauses::Cut> nextCut() {
        std::lock_guard lock(mutex_);
        return pauses_.next();
    }

    // Every span up to a cut the store holds is transcribed as final text (silence is dropped),
    // and the store starts again at its cut. False when such a pass failed: the store then keeps
    // the audio.
    bool transcribeCuts(SlotTranscribeTask& task) {
        while (true) {
            leaveOutBacklog();
            const auto cut = nextCut();
            if (!cut || isFinishing()) {
                return true;
            }
            if (cut->speech) {
                Store span = store();
                span.samples.resize(
                    static_cast<std::size_t>(std::min<std::int64_t>(cut->at, std::ssize(span.samples))));
                const FinalPass pass = transcribeFinal(task, span);
                if (pass == FinalPass::failed) {
                    return isFinishing();
                }
                if (pass == FinalPass::givenUp) {
                    continue; // the backlog is left out first, and the cuts found again
                }
            }
            dropFront(cut->at);
        }
    }

    // A channel whose passes were kept from the model for minutes leaves its oldest audio out.
    void leaveOutBacklog() {
        const auto size = static_cast<std::int64_t>(store().samples.size());
        if (size > kMaxBacklogSamples) {
            VelnoteLogger::processing().error(
                "realtime: live transcription is {} s behind; {} s are left out", size / kSampleRate,
                (size - kMaxBacklogSamples) / kSampleRate);
            dropFront(size - kMaxBacklogSamples + kBufferFrames - 1);
        }
    }

    // At finish: the audio after the last cut, when voice was heard in it, is transcribed once
    // more and reported as final.
    void finalPass(SlotTranscribeTask& task) {
        leaveOutBacklog();
        bool voice = false;
        {
            std::lock_guard lock(mutex_);
            voice = pauses_.hasVoice();
        }
        const Store rest = store();
        if (voice && std::ssize(rest.samples) >= kFinalPassMinimumSamples) {
            transcribeFinal(task, rest);
        }
    }

    enum class FinalPass { done, givenUp, failed };

    // One pass over a span; its text is final. Given up while it waits for the slot when the
    // store outgrows its limit meanwhile.
    FinalPass transcribeFinal(SlotTranscribeTask& task, const Store& span) {
        try {
            if (isFinishing()) {
                reportFinal(task.runLast(span.samples, options_), span);
                return FinalPass::done;
            }
            std::stop_token overgrown;
            {
                std::lock_guard lock(mutex_);
                overgrown_ = std::stop_source();
                overgrown = overgrown_.get_token();
            }
            task.abandonOn(overgrown);
            const auto result = task.run(span.samples, options_, {});
            task.abandonOn({});
            if (!result && overgrown.stop_requested()) {
                return FinalPass::givenUp;
            }
            reportFinal(result, span);
            return FinalPass::done;
        } catch (const platform::CancellationError&) {
            VelnoteLogger::processing().info(
                "realtime: the model slot is taken at stop; no last stream pass");
            return FinalPass::failed;
        } catch (const std::exception& error) {
            VelnoteLogger::processing().error("realtime: last stream pass failed: {}", error.what());
            return FinalPass::failed;
        }
    }

    void reportFinal(const vocalith::TranscriptionResultPtr& result, const Store& span) {
        const auto segments = result ? result->segments() : std::vector<vocalith::TranscriptionSegment>{};
        std::string text = joinedText(segments.begin(), segments.end());
        lastInterim_.clear();
        if (!text.empty()) {
            report(std::move(text), true, seconds(span.start) + segments.back().end);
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
    const std::function<std::optional<std::uint64_t>()> availableMemory_;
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
    SpeechPauses pauses_;         // of processor_'s audio
    std::int64_t storeStart_ = 0; // samples of the analysis's input before processor_'s
    std::int64_t fed_ = 0;        // samples of the analysis's input
    std::stop_source overgrown_;  // requested when the store outgrows its limit and slack
    std::shared_ptr<Run> run_;
    std::stop_source passStop_; // requested by finish() and cancel(): no pass waits for the slot

    std::jthread thread_; // last: starts when everything above exists, joins before it goes
};

StreamSpeechRecognizer::StreamSpeechRecognizer(StreamRecognizerOptions options)
    : options_(std::move(options)), engines_(std::make_shared<EngineCache>()) {}

std::optional<std::string> StreamSpeechRecognizer::engineLanguage(const std::string& localeIdentifier) {
    const std::string tag = platform::canonicalLocaleIdentifier(localeIdentifier);
    const std::string language = platform::asciiLowercased(tag.substr(0, tag.find('-')));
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
