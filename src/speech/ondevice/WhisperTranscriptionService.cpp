#include "speech/ondevice/WhisperTranscriptionService.h"

#include "engine/foundation/ConcurrencyUtilities.h"
#include "engine/foundation/HubError.h"
#include "engine/speech/Constants.h"
#include "engine/speech/Vocalith.h"
#include "engine/speech/models/PublishedCheckpoints.h"
#include "platform/concurrency/CancellationError.h"
#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/StoppableSleep.h"
#include "platform/concurrency/SystemClock.h"
#include "platform/error/ErrorText.h"
#include "platform/http/HttpError.h"
#include "platform/process/FreedMemory.h"
#include "platform/process/ResidentMemory.h"
#include "platform/text/ByteCountText.h"
#include "platform/text/CaseMapping.h"
#include "processing/modelslot/ModelExecutionSlotHold.h"
#include "session/VelnoteLogger.h"
#include "session/l10n/L10n.h"
#include "speech/chunks/ChunkAudio.h"
#include "speech/chunks/ChunkOffset.h"
#include "speech/ondevice/SpeechModelMemory.h"
#include "speech/ondevice/UnheardSpeech.h"
#include "speech/ondevice/VocalithEngine.h"
#include "state/AppState.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <unordered_map>

namespace velnote {
namespace fs = std::filesystem;
namespace {

const platform::Logger& log() {
    return VelnoteLogger::transcribe();
}

// What the engine hears at once: one model window.
constexpr double kWindowSeconds = vocalith::Constants::defaultWindowSamples / 16000.0;

// Each chunk's place in its track (the first, for a path listed twice): a track of thousands of
// chunks in as many stretches finds each stretch's place without a search through the track.
class ChunkPlaces {
  public:
    explicit ChunkPlaces(const std::vector<fs::path>& chunks) : count_(chunks.size()) {
        places_.reserve(chunks.size());
        for (std::size_t i = 0; i < chunks.size(); ++i)
            places_.emplace(chunks[i], i);
    }
    // The track's length for a chunk not in it.
    std::size_t of(const fs::path& chunk) const {
        const auto found = places_.find(chunk);
        return found == places_.end() ? count_ : found->second;
    }

  private:
    // Equal paths (by their elements, as == compares them) hash alike.
    struct PathHash {
        std::size_t operator()(const fs::path& path) const noexcept { return fs::hash_value(path); }
    };
    std::unordered_map<fs::path, std::size_t, PathHash> places_;
    std::size_t count_;
};

// The failure being handled, logged with its detail and handed on as the user's text.
SpeechModelUnavailableError modelUnavailable(const std::string& model) {
    const auto cause = std::current_exception();
    log().error("speech model {} could not be obtained: {}", model, platform::describeError(cause));
    return SpeechModelUnavailableError(model, cause);
}

// Failures whose description points at something passing: a time-out, the network, a model
// that was not ready.
bool isTransientDescription(const std::string& description) {
    const std::string lower = platform::lowercased(description);
    for (const char* phrase :
         {"cancelled", "timed out", "network", "ml program", "asynchronous prediction"}) {
        if (lower.find(phrase) != std::string::npos)
            return true;
    }
    return false;
}

// Seconds of the engine's audio → seconds of the track; `isEnd` for the end of a span.
using TimeMapping = std::function<float(float seconds, bool isEnd)>;

vocalith::TranscriptionSegment moved(vocalith::TranscriptionSegment segment, const TimeMapping& place) {
    segment.start = place(segment.start, false);
    segment.end = place(segment.end, true);
    if (segment.words) {
        for (auto& word : *segment.words) {
            word.start = place(word.start, false);
            word.end = place(word.end, true);
        }
    }
    return segment;
}

// Results moved onto the track and sanitized; segments the sanitizer empties are dropped.
std::vector<vocalith::TranscriptionResultPtr>
mappedResults(const std::vector<vocalith::TranscriptionResultPtr>& results, const TimeMapping& place,
              const TextSanitizer& textSanitizer) {
    std::vector<vocalith::TranscriptionResultPtr> out;
    for (const auto& result : results) {
        auto seekTime = result->seekTime();
        std::vector<vocalith::TranscriptionSegment> segments;
        for (auto segment : result->segments()) {
            segment = moved(std::move(segment), place);
            segment.text = textSanitizer(segment.text);
            if (!segment.text.empty())
                segments.push_back(std::move(segment));
        }
        if (seekTime)
            *seekTime = place(*seekTime, false);
        out.push_back(std::make_shared<vocalith::TranscriptionResult>(textSanitizer(result->text()),
                                                                      std::move(segments), result->language(),
                                                                      result->timings(), seekTime));
    }
    return out;
}

} // namespace

// One engine creation on its own thread, settled when the factory returns or throws.
struct WhisperTranscriptionService::Construction {
    std::mutex mutex;
    std::condition_variable settled;
    bool done = false;
    std::shared_ptr<SpeechEngine> engine;
    std::exception_ptr error;
};

WhisperTranscriptionService::WhisperTranscriptionService(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

WhisperTranscriptionService::~WhisperTranscriptionService() {
    executor_.submit([this] { modelUnloadTask_.cancel(); }).wait();
    std::lock_guard lock(abandonedMutex_);
    for (auto& [state, worker] : abandoned_)
        worker.request_stop();
}

std::shared_ptr<WhisperTranscriptionService> WhisperTranscriptionService::shared() {
    // The session monitor shows both beside the running transcription step.
    const auto showStatus = [](const std::optional<std::string>& status) {
        platform::MainDispatcher::shared().post(
            [status] { AppState::shared().setTranscriptionModelStatus(status); });
    };
    static const auto service = std::make_shared<WhisperTranscriptionService>(
        Dependencies{.clock = platform::SystemClock::shared(),
                     .timers = platform::TimerScheduler::shared(),
                     .scheduler = ModelExecutionScheduler::shared(),
                     .makeEngine = vocalithEngineFactory(),
                     .cache = std::make_shared<const SpeechResultCache>(),
                     .fetchModel = vocalithModelFetcher(),
                     .onModelStatus = showStatus,
                     .onProgress = showStatus});
    return service;
}

TrackWhisperOutput WhisperTranscriptionService::loadWhisperOutput(const AudioSourceTrack& track,
                                                                  const std::string& model,
                                                                  const std::optional<std::string>& language,
                                                                  const TextSanitizer& textSanitizer,
                                                                  std::stop_token stop) {
    auto& scheduler = dependencies_.scheduler;
    const ModelExecutionSlotHold slot(scheduler, ModelExecutionPriority::whisper, stop);
    const auto engine =
        retryWhisperOperation(3, std::chrono::seconds(1), stop, [&] { return getVocalith(model, stop); });
    const struct InUse {
        WhisperTranscriptionService& service;
        ~InUse() { service.endUse(); }
    } inUse{*this};
    const auto options = decodingOptions(language);
    log().info("whisper decode model={} language={} detectLanguage={}", model, language.value_or("auto"),
               options.detectLanguage ? "true" : "false");

    TrackWhisperOutput output;
    // Each stretch's call starts before the one ahead of it is collected, so its windows fill the
    // engine while the last windows ahead finish; results are still taken in order.
    std::unique_ptr<PendingStretch> ahead;
    const auto collect = [&](PendingStretch& pending) {
        const auto results = finishStretch(pending, model, language);
        for (auto& result : placeResults(results, pending.stretch, textSanitizer))
            output.results.push_back(std::move(result));
        markUsed();
    };
    const ChunkPlaces places(track.chunkPaths);
    const auto transcribe = [&](std::vector<ChunkStretch> stretches) {
        for (auto& stretch : stretches) {
            platform::throwIfCancelled(stop);
            reportProgress(places.of(stretch.firstChunk()), track.chunkPaths.size());
            auto next = startStretch(*engine, std::move(stretch), options, model, language, stop);
            if (ahead)
                collect(*ahead);
            ahead = std::move(next);
        }
    };
    struct EndProgress {
        const WhisperTranscriptionService& service;
        ~EndProgress() { service.reportProgress(std::nullopt, 0); }
    } endProgress{*this};
    StretchBuilder stretches(dependencies_.stretchLimits);
    // Short stretches share a model window; never past the stretch limit, which bounds memory.
    StretchJoiner joiner(std::min(kWindowSeconds, dependencies_.stretchLimits.maxSeconds));
    const auto join = [&](std::vector<ChunkStretch> closed) {
        std::vector<ChunkStretch> joined;
        for (auto& stretch : closed)
            for (auto& full : joiner.add(std::move(stretch)))
                joined.push_back(std::move(full));
        return joined;
    };
    for (std::size_t i = 0; i < track.chunkPaths.size(); ++i) {
        platform::throwIfCancelled(stop);
        const fs::path& chunk = track.chunkPaths[i];
        auto samples = loadChunkSamples(chunk);
        const bool silent = isSilent(samples);
        transcribe(join(stretches.add({chunk, chunkStartOffset(chunk, i), std::move(samples)}, silent)));
    }
    transcribe(join(stretches.finish()));
    transcribe(joiner.finish());
    if (ahead)
        collect(*ahead);
    return output;
}

void WhisperTranscriptionService::reportProgress(std::optional<std::size_t> nextChunk,
                                                 std::size_t chunkCount) const {
    if (!dependencies_.onProgress)
        return;
    if (!nextChunk) {
        dependencies_.onProgress(std::nullopt);
        return;
    }
    dependencies_.onProgress(
        L10n::localized("L10n.SessionMonitor.transcribingChunk", "transcribing chunk %ld / %ld",
                        {static_cast<std::int64_t>(*nextChunk + 1), static_cast<std::int64_t>(chunkCount)}));
}

// A stretch of one chunk keeps the chunk's own entry, so results cached chunk by chunk stay valid.
fs::path WhisperTranscriptionService::PendingStretch::cacheKey() const {
    return stretch.pieces.size() == 1
               ? stretch.firstChunk()
               : SpeechResultCache::stretchKey(stretch.firstChunk(), stretch.lastChunk());
}

WhisperTranscriptionService::PendingStretch::Call::Call(Work work, const std::stop_token& track)
    : results_(promise_.get_future()), thread_([this, work = std::move(work)](std::stop_token stop) {
          try {
              promise_.set_value(work(stop));
          } catch (...) {
              promise_.set_exception(std::current_exception());
          }
      }),
      onTrackStop_(track, [this] { thread_.request_stop(); }) {}

std::vector<vocalith::TranscriptionResultPtr> WhisperTranscriptionService::PendingStretch::Call::take() {
    return results_.get();
}

std::unique_ptr<WhisperTranscriptionService::PendingStretch>
WhisperTranscriptionService::startStretch(SpeechEngine& engine, ChunkStretch stretch,
                                          const vocalith::DecodingOptions& options, const std::string& model,
                                          const std::optional<std::string>& language, std::stop_token stop) {
    auto pending = std::make_unique<PendingStretch>();
    pending->stretch = std::move(stretch);
    const fs::path key = pending->cacheKey();
    if (auto cached =
            dependencies_.cache->loadCachedResults<vocalith::TranscriptionResult>(key, model, language)) {
        log().debug("chunk cache hit: {}", key.filename().string());
        pending->cached.emplace();
        for (auto& result : *cached)
            pending->cached->push_back(std::make_shared<vocalith::TranscriptionResult>(result));
        return pending;
    }
    const auto& samples = pending->stretch.samples;
    pending->call = std::make_unique<PendingStretch::Call>(
        [this, &engine, &samples, &options, key](std::stop_token callStop) {
            const auto decode = [&](const std::vector<float>& audio) {
                return retryWhisperOperation(3, std::chrono::seconds(1), callStop, [&] {
                    platform::throwIfCancelled(callStop);
                    return engine.transcribe(audio, options, callStop);
                });
            };
            int heardAgain = 0;
            auto results =
                UnheardSpeech::fill(decode(samples), samples, [&](const std::vector<float>& audio) {
                    ++heardAgain;
                    return decode(audio);
                });
            if (heardAgain > 0)
                log().info("{} voiced span(s) without words decoded again in {}", heardAgain,
                           key.filename().string());
            return results;
        },
        stop);
    return pending;
}

std::vector<vocalith::TranscriptionResultPtr>
WhisperTranscriptionService::finishStretch(PendingStretch& pending, const std::string& model,
                                           const std::optional<std::string>& language) {
    if (pending.cached)
        return *pending.cached;
    auto results = pending.call->take();
    std::vector<vocalith::TranscriptionResult> stored;
    for (const auto& result : results)
        stored.push_back(*result);
    dependencies_.cache->saveCachedResults(stored, pending.cacheKey(), model, language);
    return results;
}

template <class F>
std::invoke_result_t<F&>
WhisperTranscriptionService::retryWhisperOperation(int attempts, std::chrono::seconds initialDelay,
                                                   std::stop_token stop, F&& operation) {
    auto delay = std::chrono::duration_cast<platform::Clock::Duration>(initialDelay);
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr error;
        try {
            return operation();
        } catch (const platform::CancellationError&) {
            throw platform::CancellationError();
        } catch (...) {
            error = std::current_exception();
        }
        if (stop.stop_requested())
            throw platform::CancellationError();
        if (attempt >= attempts || !shouldRetryWhisperError(error))
            std::rethrow_exception(error);
        log().notice("whisper retry attempt={} error={}", attempt, platform::describeError(error));
        if (!platform::sleepUntil(dependencies_.clock, dependencies_.clock.now() + delay, stop))
            throw platform::CancellationError();
        delay *= 2;
    }
}

std::shared_ptr<SpeechEngine> WhisperTranscriptionService::getVocalith(const std::string& model,
                                                                       std::stop_token stop) {
    auto present = executor_
                       .submit([this, &model]() -> std::shared_ptr<SpeechEngine> {
                           if (!vocalith_ || currentModel_ != model)
                               return nullptr;
                           scheduleModelUnload();
                           ++tracksUsingEngine_;
                           return vocalith_;
                       })
                       .get();
    if (present)
        return present;
    fetchModel(model, stop);
    requireMemoryFor(model);
    auto engine = createWithinLimit(model, stop);
    executor_
        .submit([this, &model, &engine] {
            vocalith_ = engine; // an engine of another model is let go here
            currentModel_ = model;
            scheduleModelUnload();
            ++tracksUsingEngine_;
        })
        .get();
    return engine;
}

// An engine of another model still held is let go only once the new one is made, so what it holds
// is already missing from the figure; a variant folder the engine cannot read is left to the load.
void WhisperTranscriptionService::requireMemoryFor(const std::string& model) const {
    const auto folder = vocalith::Vocalith::localVariantFolder(model, dependencies_.downloadBase);
    if (!folder)
        return;
    const int windows = std::max(decodingOptions(std::nullopt).concurrentWorkerCount,
                                 basalith::ConcurrencyUtilities::activeProcessorCount());
    requireMemoryToRun(model, *folder, windows, dependencies_.availableMemory);
}

void WhisperTranscriptionService::fetchModel(const std::string& model, std::stop_token stop) {
    if (!dependencies_.fetchModel)
        return;
    struct Clear {
        WhisperTranscriptionService& service;
        ~Clear() { service.setModelStatus(std::nullopt); }
    } clear{*this};
    const auto* published = vocalith::findPublishedCheckpoint(model);
    basalith::DownloadTally tally(published ? published->downloadBytes : 0);
    try {
        dependencies_.fetchModel(
            engineConfig(model),
            [this, &tally](const basalith::DownloadProgress& progress) {
                tally.add(progress);
                setModelStatus(modelStatusText(progress, tally));
            },
            stop);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const basalith::HubError& error) {
        if (error.kind() == basalith::HubError::Kind::cancelled)
            throw;
        throw modelUnavailable(model);
    } catch (...) {
        throw modelUnavailable(model);
    }
}

void WhisperTranscriptionService::setModelStatus(const std::optional<std::string>& status) {
    {
        std::lock_guard lock(statusMutex_);
        if (modelStatus_ == status)
            return;
        modelStatus_ = status;
    }
    if (dependencies_.onModelStatus)
        dependencies_.onModelStatus(status);
}

std::optional<std::string> WhisperTranscriptionService::modelStatus() const {
    std::lock_guard lock(statusMutex_);
    return modelStatus_;
}

std::string WhisperTranscriptionService::modelStatusText(const basalith::DownloadProgress& progress,
                                                         const basalith::DownloadTally& tally) {
    if (progress.stage == basalith::DownloadProgress::Stage::converting)
        return L10n::localized("L10n.Transcription.convertingSpeechModel",
                               "Preparing speech model: %d of %d tensors",
                               {progress.completedTensors, progress.totalTensors});
    if (tally.totalBytes() <= 0)
        return L10n::localized("L10n.Transcription.downloadingSpeechModelStarted",
                               "Downloading speech model...");
    return L10n::localized(
        "L10n.Transcription.downloadingSpeechModel", "Downloading speech model: %@ of %@",
        {platform::formatByteCount(tally.bytes()), platform::formatByteCount(tally.totalBytes())});
}

std::shared_ptr<SpeechEngine> WhisperTranscriptionService::createWithinLimit(const std::string& model,
                                                                             std::stop_token stop) {
    pruneAbandoned();
    auto state = std::make_shared<Construction>();
    std::jthread worker(
        [state, make = dependencies_.makeEngine, config = engineConfig(model)](std::stop_token cancel) {
            std::shared_ptr<SpeechEngine> engine;
            std::exception_ptr error;
            try {
                if (!make)
                    throw std::logic_error("no speech engine is available");
                engine = make(config, cancel);
                if (!engine)
                    throw std::logic_error("the speech engine could not be created");
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(state->mutex);
            state->engine = std::move(engine);
            state->error = error;
            state->done = true;
            state->settled.notify_all();
        });

    auto& clock = dependencies_.clock;
    const auto deadline = clock.now() + kInitTimeout;
    const auto notify = [state] {
        std::lock_guard lock(state->mutex);
        state->settled.notify_all();
    };
    const auto moved = clock.onAdvance(notify);
    const auto waiting = clock.waitingUntil(deadline);
    const std::stop_callback onStop(stop, notify);
    std::unique_lock lock(state->mutex);
    const auto settled = [&] { return state->done || stop.stop_requested() || clock.now() >= deadline; };
    if (moved) {
        state->settled.wait(lock, settled);
    } else {
        while (!settled())
            state->settled.wait_until(lock, deadline);
    }
    if (state->done) {
        lock.unlock();
        worker.join();
        if (state->error)
            std::rethrow_exception(state->error);
        return state->engine;
    }
    lock.unlock();
    // A hung load must not keep the slot: the caller goes on, and what the creation makes later
    // is thrown away.
    worker.request_stop();
    {
        std::lock_guard abandoned(abandonedMutex_);
        abandoned_.emplace_back(state, std::move(worker));
    }
    if (stop.stop_requested())
        throw platform::CancellationError();
    throw VocalithInitTimeoutError();
}

void WhisperTranscriptionService::pruneAbandoned() {
    std::lock_guard lock(abandonedMutex_);
    abandoned_.remove_if([](auto& entry) {
        std::lock_guard done(entry.first->mutex);
        return entry.first->done; // the thread has nothing left to do; the jthread joins it
    });
}

void WhisperTranscriptionService::markUsed() {
    const auto now = dependencies_.clock.now();
    executor_.post([this, now] { lastModelUseTime_ = std::max(lastModelUseTime_, now); });
}

void WhisperTranscriptionService::endUse() {
    const auto now = dependencies_.clock.now();
    executor_.post([this, now] {
        --tracksUsingEngine_;
        lastModelUseTime_ = std::max(lastModelUseTime_, now);
    });
}

void WhisperTranscriptionService::scheduleModelUnload() {
    lastModelUseTime_ = dependencies_.clock.now();
    modelUnloadTask_ = dependencies_.timers.once(kModelUnloadDelay, executor_, [this] { idleCheck(); });
}

// Drops the engine once it has gone unused for the whole delay; a use in between re-arms the
// check for the rest, so an engine used after its hand-out still goes in the end. An engine a
// track still runs on (one stretch may take longer than the delay) waits for another delay.
void WhisperTranscriptionService::idleCheck() {
    if (!vocalith_)
        return;
    const auto elapsed = dependencies_.clock.now() - lastModelUseTime_;
    if (tracksUsingEngine_ > 0) {
        modelUnloadTask_ = dependencies_.timers.once(kModelUnloadDelay, executor_, [this] { idleCheck(); });
        return;
    }
    if (elapsed >= kModelUnloadDelay) {
        vocalith_.reset();
        currentModel_.reset();
        platform::returnFreedMemory();
        log().info("Vocalith model unloaded after {}s idle; resident: {}", kModelUnloadDelay.count(),
                   platform::residentMemory().largest(5));
        return;
    }
    modelUnloadTask_ =
        dependencies_.timers.once(kModelUnloadDelay - elapsed, executor_, [this] { idleCheck(); });
}

std::optional<std::string> WhisperTranscriptionService::loadedModel() {
    return executor_.submit([this] { return vocalith_ ? currentModel_ : std::nullopt; }).get();
}

vocalith::DecodingOptions
WhisperTranscriptionService::decodingOptions(const std::optional<std::string>& language) {
    vocalith::DecodingOptions::Arguments a;
    a.verbose = false;
    a.task = vocalith::DecodingTask::transcribe;
    a.language = language;
    a.temperature = 0.0f;
    a.temperatureIncrementOnFallback = 0.2f;
    a.temperatureFallbackCount = 3;
    a.sampleLength = 224;
    a.topK = 5;
    a.usePrefillPrompt = true;
    a.detectLanguage = !language.has_value();
    a.skipSpecialTokens = true;
    a.withoutTimestamps = false;
    // Timed where the model has alignment heads (others give no words), so that a line whose
    // words span a change of speaker can be split at it.
    a.wordTimestamps = true;
    a.clipTimestamps = {};
    a.windowClipTime = 1.0f;
    a.suppressBlank = false;
    a.compressionRatioThreshold = 2.4f;
    a.logProbThreshold = -1.0f;
    a.noSpeechThreshold = 0.6f;
    a.chunkingStrategy = vocalith::ChunkingStrategy::vad;
    vocalith::DecodingOptions options(a);
    options.decodeEachWindowOnItsOwnAudio();
    return options;
}

vocalith::VocalithConfig WhisperTranscriptionService::engineConfig(const std::string& model) const {
    vocalith::VocalithConfig config;
    config.model = model;
    config.modelEndpoint = dependencies_.modelEndpoint;
    config.downloadBase = dependencies_.downloadBase;
    config.verbose = false;
    config.logLevel = basalith::Logging::LogLevel::info;
    config.load = true;
    config.download = true;
    config.useBackgroundDownloadSession = true;
    return config;
}

bool WhisperTranscriptionService::shouldRetryWhisperError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancellationError&) {
        return false;
    } catch (const platform::HttpError& e) {
        // The transport failures a later attempt may not meet.
        using Code = platform::HttpError::Code;
        const auto code = e.code();
        return code == Code::timedOut || code == Code::networkConnectionLost ||
               code == Code::cannotFindHost || code == Code::cannotConnectToHost;
    } catch (const basalith::HubError& e) {
        if (e.kind() == basalith::HubError::Kind::network ||
            e.kind() == basalith::HubError::Kind::interrupted ||
            e.kind() == basalith::HubError::Kind::cancelled)
            return true;
        return isTransientDescription(e.what());
    } catch (const VocalithInitTimeoutError&) {
        return true;
    } catch (const SpeechModelUnavailableError& e) {
        return shouldRetryWhisperError(e.cause());
    } catch (const std::exception& e) {
        return isTransientDescription(e.what());
    } catch (...) {
        return false;
    }
}

std::vector<vocalith::TranscriptionResultPtr>
WhisperTranscriptionService::shiftResults(const std::vector<vocalith::TranscriptionResultPtr>& results,
                                          float offset, const TextSanitizer& textSanitizer) {
    return mappedResults(
        results, [offset](float seconds, bool) { return offset > 0 ? seconds + offset : seconds; },
        textSanitizer);
}

std::vector<vocalith::TranscriptionResultPtr>
WhisperTranscriptionService::placeResults(const std::vector<vocalith::TranscriptionResultPtr>& results,
                                          const ChunkStretch& stretch, const TextSanitizer& textSanitizer) {
    return mappedResults(
        results, [&stretch](float seconds, bool isEnd) { return stretch.trackTime(seconds, isEnd); },
        textSanitizer);
}

bool WhisperTranscriptionService::isSilent(const std::vector<float>& samples) {
    if (samples.empty())
        return true;
    float sum = 0;
    for (const float sample : samples)
        sum += sample * sample;
    return std::sqrt(sum / static_cast<float>(samples.size())) < kSilenceThreshold;
}

} // namespace velnote
