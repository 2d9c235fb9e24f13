#pragma once

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/Timer.h"
#include "platform/concurrency/TimerScheduler.h"
#include "processing/cache/SpeechResultCache.h"
#include "processing/modelslot/ModelExecutionScheduler.h"
#include "speech/local/SpeechServices.h"
#include "speech/ondevice/ChunkStretches.h"
#include "speech/ondevice/SpeechEngine.h"
#include "speech/ondevice/SpeechModelUnavailableError.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>

namespace velnote {

// Turns the chunk files of one track into timed speech results with the on-device speech engine.
// Holds the process's one engine: made on demand within 120 s, kept for later tracks of the same
// model, dropped after 300 s unused. Every track holds the on-device model slot (priority
// whisper) from before the engine is touched until it ends, on every way out. Consecutive chunks
// are joined into stretches (see StretchBuilder), so words across a chunk edge are heard whole;
// silence (RMS below 0.0015) is skipped. Per stretch: voice the first pass left without a word is
// heard again on its own (see UnheardSpeech); earlier results come from the speech-result
// cache (a restart transcribes only stretches without an entry), transient engine failures are
// retried (waits of 1 s and 2 s), times move onto the track's timeline and every text passes the
// caller's sanitizer. A stretch's engine call runs on a thread of its own and starts before the
// call ahead of it is collected (at most two at once; the engine shares one window limit between
// them), so the engine is never left half idle between stretches; results are taken, cached and
// placed in track order, and a failure stops the call behind it.
//
// An actor: the engine fields, the last use and the idle timer live on its executor; a track runs
// on its caller's thread and visits the executor for them. Engine creation runs on a thread of
// its own; one that overruns the limit is asked to stop and left to end by itself, and what it
// makes is discarded (the destructor waits for such threads).
class WhisperTranscriptionService final : public TranscriptionServiceProtocol {
  public:
    struct Dependencies {
        // Delays, the creation limit, the idle time; `timers` must run on the same clock.
        platform::Clock& clock;
        platform::TimerScheduler& timers;
        ModelExecutionScheduler& scheduler;
        SpeechEngineFactory makeEngine;
        std::shared_ptr<const SpeechResultCache> cache;
        // Where the engine fetches its models; absent: the engine's defaults.
        std::optional<std::string> modelEndpoint{};
        std::optional<std::filesystem::path> downloadBase{};
        // Obtains a model before its engine is built, outside the creation limit (a first
        // download takes far longer); empty: the engine's construction obtains it.
        SpeechModelFetcher fetchModel{};
        // Hears the model status text while a model is obtained ("Downloading speech model: 140 MB
        // of 293 MB", "Preparing speech model: 12 of 400 tensors"), then std::nullopt; on the
        // fetching thread.
        std::function<void(const std::optional<std::string>&)> onModelStatus{};
        // Hears how far a track has come ("transcribing chunk 61 / 120") before each stretch,
        // then std::nullopt when the track ends; on the track's thread.
        std::function<void(const std::optional<std::string>&)> onProgress{};
        // The memory the system can give before a model is loaded; empty: platform::availableMemory.
        std::function<std::optional<std::uint64_t>()> availableMemory{};
        // How chunks join into the stretches the engine hears at once; stretches shorter than one
        // model window are joined up to it, never past `maxSeconds`.
        StretchBuilder::Limits stretchLimits{};
    };

    static constexpr std::chrono::seconds kInitTimeout{120};
    static constexpr std::chrono::seconds kModelUnloadDelay{300};
    static constexpr float kSilenceThreshold = 0.0015f;

    explicit WhisperTranscriptionService(Dependencies dependencies);
    // Cancels the idle check; waits for creations that overran their limit to end.
    ~WhisperTranscriptionService() override;
    WhisperTranscriptionService(const WhisperTranscriptionService&) = delete;
    WhisperTranscriptionService& operator=(const WhisperTranscriptionService&) = delete;

    // The process's service on the system clock, the shared slot and the user's cache, created on
    // first use.
    static std::shared_ptr<WhisperTranscriptionService> shared();

    // Throws the slot's refusal, SpeechModelUnavailableError, SpeechModelNeedsMoreMemoryError, the engine's
    // creation or transcription error after its retries, VocalithInitTimeoutError, a chunk's load error (no
    // retry), platform::CancellationError.
    TrackWhisperOutput loadWhisperOutput(const AudioSourceTrack& track, const std::string& model,
                                         const std::optional<std::string>& language,
                                         const TextSanitizer& textSanitizer, std::stop_token stop) override;

    // The model of the engine held now; std::nullopt when none is.
    std::optional<std::string> loadedModel();
    // What obtaining a model is doing now, as onModelStatus last heard it; any thread.
    std::optional<std::string> modelStatus() const;

    // The status text of one progress report: the bytes of the whole download so far (`tally`,
    // which has heard the report), then tensors.
    static std::string modelStatusText(const basalith::DownloadProgress& progress,
                                       const basalith::DownloadTally& tally);

    static vocalith::DecodingOptions decodingOptions(const std::optional<std::string>& language);
    vocalith::VocalithConfig engineConfig(const std::string& model) const;
    // Whether an attempt that failed with `error` is worth another.
    static bool shouldRetryWhisperError(std::exception_ptr error);
    // Results moved by `offset` seconds (when positive) and sanitized; empty segments dropped.
    static std::vector<vocalith::TranscriptionResultPtr>
    shiftResults(const std::vector<vocalith::TranscriptionResultPtr>& results, float offset,
                 const TextSanitizer& textSanitizer);
    // A stretch's results moved from its joined audio onto the track, chunk by chunk, every time
    // held inside the audio, and sanitized; empty segments dropped.
    static std::vector<vocalith::TranscriptionResultPtr>
    placeResults(const std::vector<vocalith::TranscriptionResultPtr>& results, const ChunkStretch& stretch,
                 const TextSanitizer& textSanitizer);
    // True for no samples or a root mean square below kSilenceThreshold.
    static bool isSilent(const std::vector<float>& samples);

  private:
    struct Construction;
    // A stretch on its way through the engine: its results from the cache, or its engine call
    // (with retries) running on a thread of its own, stopped with the track or when dropped
    // before its results are taken.
    struct PendingStretch {
        class Call {
          public:
            using Work = std::function<std::vector<vocalith::TranscriptionResultPtr>(std::stop_token)>;
            Call(Work work, const std::stop_token& track);
            Call(const Call&) = delete;
            Call& operator=(const Call&) = delete;
            // Waits for the results; throws the call's error.
            std::vector<vocalith::TranscriptionResultPtr> take();

          private:
            std::promise<std::vector<vocalith::TranscriptionResultPtr>> promise_;
            std::future<std::vector<vocalith::TranscriptionResultPtr>> results_;
            std::jthread thread_;
            std::stop_callback<std::function<void()>> onTrackStop_;
        };

        std::filesystem::path cacheKey() const;

        ChunkStretch stretch;
        std::optional<std::vector<vocalith::TranscriptionResultPtr>> cached;
        std::unique_ptr<Call> call;
    };

    std::shared_ptr<SpeechEngine> getVocalith(const std::string& model, std::stop_token stop);
    std::shared_ptr<SpeechEngine> createWithinLimit(const std::string& model, std::stop_token stop);
    // Throws SpeechModelNeedsMoreMemoryError when the model's folder and the windows the service
    // runs at once need more memory than the system can give.
    void requireMemoryFor(const std::string& model) const;
    // Throws SpeechModelUnavailableError for a model that could not be obtained.
    void fetchModel(const std::string& model, std::stop_token stop);
    void setModelStatus(const std::optional<std::string>& status);
    // Runs `operation` up to `attempts` times while shouldRetryWhisperError accepts its failure,
    // waiting `initialDelay` before the second attempt and twice as long before each later one.
    template <class F>
    std::invoke_result_t<F&> retryWhisperOperation(int attempts, std::chrono::seconds initialDelay,
                                                   std::stop_token stop, F&& operation);
    // The stretch's results from the cache, else its engine call started.
    std::unique_ptr<PendingStretch>
    startStretch(SpeechEngine& engine, ChunkStretch stretch, const vocalith::DecodingOptions& options,
                 const std::string& model, const std::optional<std::string>& language, std::stop_token stop);
    // Waits for a started stretch's results; those from the engine are cached then, in track
    // order, so a stretch after one that failed leaves no entry.
    std::vector<vocalith::TranscriptionResultPtr> finishStretch(PendingStretch& pending,
                                                                const std::string& model,
                                                                const std::optional<std::string>& language);
    // "transcribing chunk 61 / 120" as a stretch starts at the 61st chunk (`nextChunk` 60);
    // std::nullopt at the end.
    void reportProgress(std::optional<std::size_t> nextChunk, std::size_t chunkCount) const;
    void markUsed();
    // A track is done with the engine getVocalith gave it: its last use is now.
    void endUse();
    // On the executor.
    void scheduleModelUnload();
    void idleCheck();
    void pruneAbandoned();

    Dependencies dependencies_;
    mutable std::mutex statusMutex_;
    std::optional<std::string> modelStatus_;
    // Creations that overran their limit, still winding down.
    std::mutex abandonedMutex_;
    std::list<std::pair<std::shared_ptr<Construction>, std::jthread>> abandoned_;
    // Only on executor_:
    std::shared_ptr<SpeechEngine> vocalith_;
    std::optional<std::string> currentModel_;
    platform::Clock::SteadyTime lastModelUseTime_{};
    int tracksUsingEngine_ = 0; // an engine in use is never idle
    platform::Timer modelUnloadTask_;
    platform::SerialExecutor executor_; // last: drains before the members above go
};

} // namespace velnote
