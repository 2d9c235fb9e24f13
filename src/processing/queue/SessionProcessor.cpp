#include "processing/queue/SessionProcessor.h"

#include "platform/concurrency/CancellationError.h"
#include "platform/concurrency/ModelLoading.h"
#include "platform/concurrency/StoppableSleep.h"
#include "platform/concurrency/SystemClock.h"
#include "platform/error/LastingFailure.h"
#include "platform/fs/OpenFolder.h"
#include "platform/text/Characters.h"
#include "platform/text/Whitespace.h"
#include "processing/queue/QueueLogging.h"
#include "processing/transcription/SessionTranscriptionPipeline.h"
#include "session/folder/SessionLock.h"
#include "session/folder/SessionMetadataStore.h"

#include <stdexcept>
#include <system_error>

namespace velnote {
namespace fs = std::filesystem;

namespace {

constexpr int kStartLockAttempts = 3;

// The session lock could not be taken again under the next step's name: another holder has it.
class LockError : public std::runtime_error {
  public:
    LockError() : std::runtime_error("Failed to acquire session lock") {}
};

using queue_logging::log;
using queue_logging::nameOf;

bool needsRun(const StepState& step) {
    return step.status == StepStatus::pending || step.status == StepStatus::failed;
}

void resetToPendingIfInterrupted(StepState& step) {
    if (step.status == StepStatus::running || step.status == StepStatus::failed)
        step = StepState::fresh(StepStatus::pending);
}

// The fallback after a failure whose step could not record it: the step's end stays unknown.
void failIfStillRunning(StepState& step, const std::string& error, bool lasting) {
    if (step.status == StepStatus::running)
        step.beginFailureReport(error, std::nullopt, lasting);
}

// A remote service knows its own model names ("whisper-1", "whisper-large-v3"), not the on-device
// ones, so the model typed for it goes there; the on-device back-end always gets its own model.
std::string speechModelName(const TranscriptionConfig& transcription) {
    if (transcription.provider == TranscriptionProvider::openAI && transcription.providerModel) {
        std::string model = platform::trimWhitespace(*transcription.providerModel);
        if (!model.empty())
            return model;
    }
    return transcription.whisperModel;
}

template <class F> void call(const F& callback, const auto&... args) {
    if (callback)
        callback(args...);
}

void updateMetadata(const fs::path& sessionDir, const std::optional<platform::OpenFolder>& folder,
                    const SessionMetadataStore::Mutation& mutation) {
    if (folder)
        SessionMetadataStore::update(*folder, mutation);
    else
        SessionMetadataStore::update(sessionDir, mutation);
}

void releaseLock(const fs::path& sessionDir, const std::optional<platform::OpenFolder>& folder) {
    if (folder)
        SessionLock::release(*folder);
    else
        SessionLock::release(sessionDir);
}

SessionTranscriptionOutput transcribeWithSharedPipeline(const fs::path& sessionDir,
                                                        const TranscriptionRequest& request,
                                                        const SessionConfig& config, std::stop_token stop) {
    auto task = SessionTranscriptionPipeline::shared().runPipeline(sessionDir, request, config);
    std::stop_callback cancelPipeline(stop, [&task] { task.cancel(); });
    return task.get();
}

} // namespace

SessionProcessor::SessionProcessor(Dependencies dependencies, Callbacks callbacks)
    : clock_(dependencies.clock ? *dependencies.clock : platform::SystemClock::shared()),
      transcribe_(dependencies.transcribe ? std::move(dependencies.transcribe)
                                          : Transcribe(transcribeWithSharedPipeline)),
      summary_(std::move(dependencies.summary)), acquireLock_(std::move(dependencies.acquireLock)),
      lockRetryDelay_(dependencies.lockRetryDelay), callbacks_(std::move(callbacks)) {
    if (!acquireLock_) {
        const platform::Clock* clock = &clock_;
        acquireLock_ = [clock](const fs::path& sessionDir, std::string_view step) {
            return SessionLock::acquire(sessionDir, step, *clock);
        };
    }
}

bool SessionProcessor::process(const fs::path& sessionDir, std::stop_token stop) const {
    const std::string name = nameOf(sessionDir);
    bool locked = false;
    try {
        locked = acquireStartLock(sessionDir, stop);
    } catch (const std::system_error& error) {
        failFirstStep(sessionDir, error);
        return true;
    }
    if (!locked) {
        log().notice("lock acquire failed after retries (race), skip: {}", name);
        return false;
    }
    log().info("processing start: {}", name);
    std::error_code unopened;
    const Run run{sessionDir, platform::OpenFolder::open(sessionDir, unopened)};
    try {
        const SessionMetadata meta = SessionMetadataStore::read(sessionDir);
        processSessionSteps(run, meta, stop);
        log().info("processing done: {}", name);
        finish(run);
    } catch (const LockError&) {
        // The lock file now belongs to whoever took it; leave it and the running step alone.
        log().notice("lock lost during processing, aborting: {}", name);
    } catch (const platform::CancellationError&) {
        handleCancellation(run);
    } catch (const std::exception& error) {
        handleProcessingFailure(run, error);
        finish(run);
    } catch (...) {
        handleProcessingFailure(run, std::runtime_error("unknown error"));
        finish(run);
    }
    return true;
}

bool SessionProcessor::acquireStartLock(const fs::path& sessionDir, const std::stop_token& stop) const {
    for (int attempt = 0; attempt < kStartLockAttempts; ++attempt) {
        const auto attemptedAt = clock_.now();
        if (takeLock(sessionDir, "start"))
            return true;
        // The pause follows the last attempt too, so a lock that stays taken costs about three delays.
        if (!platform::sleepUntil(clock_, attemptedAt + lockRetryDelay_, stop))
            return false;
    }
    return false;
}

void SessionProcessor::processSessionSteps(const Run& run, const SessionMetadata& meta,
                                           const std::stop_token& stop) const {
    platform::throwIfCancelled(stop);
    fs::path transcriptPath = run.dir / "transcript.txt";
    std::optional<std::string> diarizationFailure;
    if (needsRun(meta.steps.transcription)) {
        auto output = runTranscription(run, meta.config, stop);
        transcriptPath = output.transcriptPath;
        diarizationFailure = std::move(output.diarizationFailure);
    }
    if (meta.steps.diarization.status == StepStatus::pending)
        markDiarization(run, diarizationFailure);
    platform::throwIfCancelled(stop);
    if (needsRun(meta.steps.summary))
        runSummary(run, transcriptPath, meta.config, stop);
}

template <class Work>
auto SessionProcessor::runStep(const Run& run, StepState SessionSteps::*step, std::string_view lockName,
                               Work work) const -> decltype(work()) {
    // Interrupted runs are kept: when the process dies in this run, the repair after it must know
    // whether it already died in the one before.
    updateMetadata(run.dir, run.folder, [&](SessionMetadata& m) {
        (m.steps.*step).status = StepStatus::running;
        (m.steps.*step).startedAt = now();
        (m.steps.*step).loadingModel = false;
    });
    relock(run, lockName);
    // The monitor shows the step running at once, not "Queued" until the step ends.
    call(callbacks_.pushSnapshots);
    try {
        auto result = [&] {
            const platform::ObserverToken marking = markModelLoads(run.dir, step);
            return work();
        }();
        updateMetadata(run.dir, run.folder, [&](SessionMetadata& m) {
            (m.steps.*step).status = StepStatus::done;
            (m.steps.*step).completedAt = now();
            (m.steps.*step).interruptedRuns = 0;
            (m.steps.*step).loadingModel = false;
        });
        return result;
    } catch (const platform::CancellationError&) {
        throw platform::CancellationError();
    } catch (const std::exception& error) {
        // When this record cannot be written either, its error is the one that ends the run. Until
        // the failure has been told, the step counts as the one the process is in.
        const std::string text = error.what();
        const bool lasting = platform::isLasting(error);
        updateMetadata(run.dir, run.folder,
                       [&](SessionMetadata& m) { (m.steps.*step).beginFailureReport(text, now(), lasting); });
        throw;
    }
}

platform::ObserverToken SessionProcessor::markModelLoads(const fs::path& sessionDir,
                                                         StepState SessionSteps::*step) const {
    // Written before the load starts, so that a library that takes the process down while it
    // reads the model leaves the mark behind for the repair to name.
    return platform::ModelLoading::listen([sessionDir, step](bool loading) {
        try {
            SessionMetadataStore::update(sessionDir,
                                         [&](SessionMetadata& m) { (m.steps.*step).loadingModel = loading; });
        } catch (const std::exception& error) {
            log().error("failed to record model loading: {}: {}", nameOf(sessionDir), error.what());
        }
    });
}

SessionTranscriptionOutput SessionProcessor::runTranscription(const Run& run, const SessionConfig& config,
                                                              const std::stop_token& stop) const {
    return runStep(run, &SessionSteps::transcription, "transcription", [&] {
        const auto& transcription = config.transcription;
        const TranscriptionRequest request{
            .sessionDir = run.dir,
            .model = speechModelName(transcription),
            .language = SessionTranscriptionPipeline::resolvedInputLanguage(transcription.language),
            .diarizationEnabled = transcription.diarizationEnabled,
            .numberOfSpeakers = transcription.numberOfSpeakers,
            .micInputGain = config.audio.micInputGain,
            .sysInputGain = config.audio.sysInputGain};
        return transcribe_(run.dir, request, config, stop);
    });
}

void SessionProcessor::markDiarization(const Run& run,
                                       const std::optional<std::string>& diarizationFailure) const {
    // The speaker labelling runs inside transcription; a back-end whose diarization failed still
    // returns lines, only without speakers. That outcome is recorded as a failed diarization, so
    // the session does not claim speaker labels it lacks. Scans never retry it by themselves.
    if (diarizationFailure)
        log().error("diarization fell back to lines without speakers: {} error={}", nameOf(run.dir),
                    *diarizationFailure);
    const auto endedAt = now();
    updateMetadata(run.dir, run.folder, [&](SessionMetadata& m) {
        auto& step = m.steps.diarization;
        if (m.config.transcription.diarizationEnabled && diarizationFailure) {
            step.markFailed(*diarizationFailure, endedAt);
            return;
        }
        step.status = m.config.transcription.diarizationEnabled ? StepStatus::done : StepStatus::skipped;
        step.completedAt = endedAt;
    });
}

void SessionProcessor::runSummary(const Run& run, const fs::path& transcriptPath, const SessionConfig& config,
                                  const std::stop_token& stop) const {
    std::error_code ec;
    // Only inside the folder opened: a link there, or in the folder's place, removes nothing else.
    if (const auto session = platform::OpenFolder::open(run.dir, ec)) {
        session->removeAll("intermediate", ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            log().error("failed to clear intermediate cache: {}", ec.message());
    }
    const fs::path summaryPath = runStep(run, &SessionSteps::summary, "summary", [&] {
        const auto service = summary_ ? summary_ : SessionSummaryService::installed();
        if (!service)
            throw std::logic_error("no summary service is installed");
        return service->summarizeSession(run.dir, transcriptPath, config, stop);
    });
    call(callbacks_.summaryWritten, summaryPath);
}

// Under the metadata lock, where a re-summarize request checks the session lock before it changes
// "session.json": the request finds the session taken, or the run reads its change. Otherwise it
// could pass while the run has read the file, or in the moment between two steps' locks, and be
// overwritten by the run's own summary.
bool SessionProcessor::takeLock(const fs::path& sessionDir, std::string_view step) const {
    std::lock_guard guard(SessionMetadataStore::updateLock());
    return acquireLock_(sessionDir, step);
}

void SessionProcessor::relock(const Run& run, std::string_view step) const {
    // A folder moved away from its path fails the step: its lock could only be taken elsewhere.
    if (run.folder)
        run.folder->requireAt(run.dir);
    std::lock_guard guard(SessionMetadataStore::updateLock());
    releaseLock(run.dir, run.folder);
    if (!acquireLock_(run.dir, step))
        throw LockError();
}

void SessionProcessor::handleCancellation(const Run& run) const {
    log().notice("processing cancelled, will retry: {}", nameOf(run.dir));
    try {
        updateMetadata(run.dir, run.folder, [](SessionMetadata& m) {
            resetToPendingIfInterrupted(m.steps.transcription);
            resetToPendingIfInterrupted(m.steps.summary);
        });
    } catch (const std::exception& error) {
        log().error("failed to reset step status after cancellation: {}", error.what());
    }
    releaseLock(run.dir, run.folder);
    call(callbacks_.pushSnapshots);
}

void SessionProcessor::handleProcessingFailure(const Run& run, const std::exception& error) const {
    const std::string text = platform::boundedText(error.what());
    const bool lasting = platform::isLasting(error);
    log().error("processing failed: {} error={}", nameOf(run.dir), text);
    const auto fallback = [&] {
        updateMetadata(run.dir, run.folder, [&](SessionMetadata& m) {
            failIfStillRunning(m.steps.transcription, text, lasting);
            failIfStillRunning(m.steps.summary, text, lasting);
        });
    };
    try {
        fallback();
    } catch (const std::exception& first) {
        log().error("failed to persist failed step status, retrying once: {}", first.what());
        try {
            fallback();
        } catch (const std::exception& second) {
            log().error("failed to persist failed step status after retry, may stay stuck as running: {}: {}",
                        nameOf(run.dir), second.what());
        }
    }
}

// The lock's line did not fit on the disk (its file is gone again), so neither would a step's
// results: the run ends as its first step would have ended there, failed and told.
void SessionProcessor::failFirstStep(const fs::path& sessionDir, const std::exception& error) const {
    const std::string text = platform::boundedText(error.what());
    log().error("processing failed: {} error={}", nameOf(sessionDir), text);
    try {
        SessionMetadataStore::update(sessionDir, [&](SessionMetadata& m) {
            StepState& step = needsRun(m.steps.transcription) ? m.steps.transcription : m.steps.summary;
            if (needsRun(step))
                step.beginFailureReport(text, now(), platform::isLasting(error));
        });
    } catch (const std::exception& second) {
        log().error("failed to persist failed step status: {}: {}", nameOf(sessionDir), second.what());
    }
    finish({sessionDir, std::nullopt});
}

void SessionProcessor::finish(const Run& run) const {
    releaseLock(run.dir, run.folder);
    call(callbacks_.pushSnapshots);
    if (callbacks_.notifyCompletion)
        callbacks_.notifyCompletion(run.dir);
    else
        endFailureReports(run.dir);
}

void SessionProcessor::endFailureReports(const fs::path& sessionDir) {
    try {
        const SessionMetadata meta = SessionMetadataStore::read(sessionDir);
        if (!meta.steps.transcription.reportingFailure && !meta.steps.summary.reportingFailure)
            return;
        SessionMetadataStore::update(sessionDir, [](SessionMetadata& m) {
            m.steps.transcription.endFailureReport();
            m.steps.summary.endFailureReport();
        });
    } catch (const std::exception& error) {
        log().error("failed to record that a failure was told: {}: {}", nameOf(sessionDir), error.what());
    }
}

std::chrono::sys_seconds SessionProcessor::now() const {
    return std::chrono::floor<std::chrono::seconds>(clock_.wallNow());
}

} // namespace velnote
