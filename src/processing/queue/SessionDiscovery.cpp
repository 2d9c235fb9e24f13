#include "processing/queue/SessionDiscovery.h"

#include "platform/fs/Files.h"
#include "processing/queue/QueueLogging.h"
#include "session/folder/ChangedFileLog.h"
#include "session/folder/SessionLock.h"
#include "session/folder/SessionMetadataStore.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace velnote {
namespace fs = std::filesystem;

namespace {

using queue_logging::log;
using queue_logging::nameOf;

bool pathExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool hasMetadata(const fs::path& dir) {
    return pathExists(SessionMetadataStore::fileIn(dir));
}

bool hasLock(const fs::path& dir) {
    return pathExists(SessionLock::fileIn(dir));
}

// A "session.json" that cannot be read is logged once for each state of the file, however many
// scans come back to it (the session monitor shows the session as damaged meanwhile).
void logUnreadable(std::string_view message, const fs::path& dir, const std::exception& error) {
    if (ChangedFileLog::sessionMetadata().firstReport(SessionMetadataStore::fileIn(dir)))
        log().error("{}: {}: {}", message, nameOf(dir), error.what());
}

// A session with work left in a folder this process cannot write is not queued (its lock could
// never be taken); logged once for each state of the folder, not at every scan.
bool refusedAsReadOnly(const fs::path& dir) {
    static ChangedFileLog reported;
    if (!SessionDiscovery::isReadOnly(dir)) {
        reported.forget(dir);
        return false;
    }
    if (reported.firstReport(dir))
        log().error("session folder is read-only, cannot process: {}", nameOf(dir));
    return true;
}

} // namespace

SessionDiscovery::SessionDiscovery(const platform::Clock& clock, platform::Clock::Duration retryAfterFailure)
    : clock_(clock), retryAfterFailure_(retryAfterFailure) {}

std::vector<fs::path> SessionDiscovery::listSessionFolders(const fs::path& baseDir,
                                                           std::string_view failureMessage) {
    std::error_code ec;
    const auto entries = platform::listDirectory(baseDir, platform::HiddenEntries::skip, ec);
    if (ec) {
        log().error("{}: {}: {}", failureMessage, nameOf(baseDir), ec.message());
        return {};
    }
    std::vector<fs::path> folders;
    for (const auto& path : entries) {
        if (isDirectory(path))
            folders.push_back(path);
    }
    return folders;
}

bool SessionDiscovery::isDirectory(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec && status.type() != fs::file_type::not_found) {
        log().error("failed to query directory attribute for {}: {}", path.string(), ec.message());
        return false;
    }
    return status.type() == fs::file_type::directory;
}

bool SessionDiscovery::isReadOnly(const fs::path& dir) {
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0)
        return false;
    return errno == EACCES || errno == EROFS || errno == EPERM;
}

bool SessionDiscovery::hasPendingStep(const SessionMetadata& meta) const {
    const auto now = std::chrono::floor<std::chrono::seconds>(clock_.wallNow());
    const auto due = [&](const StepState& step) {
        return step.status == StepStatus::pending || failedStepIsDue(step, now);
    };
    const auto& steps = meta.steps;
    if (due(steps.transcription))
        return true;
    // The later steps work on the transcript. While the transcription is failed they have nothing
    // to work on, and a run for them would only run the transcription again, past its retry limit
    // and its wait.
    if (steps.transcription.status == StepStatus::failed)
        return false;
    return steps.diarization.status == StepStatus::pending || due(steps.summary);
}

// A failed step the scans start again once its wait is over. One the process died in twice in a
// row, or whose cause a retry cannot mend, waits for the user's retry.
bool SessionDiscovery::retriesAutomatically(const StepState& step) {
    return step.status == StepStatus::failed && step.retryCount <= kMaxAutomaticRetryCount &&
           !step.waitsForUserRetry();
}

bool SessionDiscovery::failedStepIsDue(const StepState& step, std::chrono::sys_seconds now) const {
    if (!retriesAutomatically(step) || step.reportingFailure)
        return false;
    // The wait is taken off now, never added to a stored date, which may lie in any year.
    return !step.completedAt || platform::clampedWallTime(*step.completedAt) <= now - retryAfterFailure_;
}

bool SessionDiscovery::shouldEnqueuePendingSession(const fs::path& dir, ScanScope scope, bool isPending,
                                                   bool isRunning) {
    if (!hasMetadata(dir) || isPending)
        return false;
    if (hasLock(dir) && SessionLock::isStale(dir, clock_)) {
        try {
            SessionLock::clearStale(dir, clock_);
            log().notice("stale lock cleared: {}", nameOf(dir));
        } catch (const std::exception& error) {
            log().error("failed to clear stale lock during scan: {}: {}", nameOf(dir), error.what());
        }
    }
    // A live lock: someone processes it. A stale one that could not be cleared keeps it out too.
    if (hasLock(dir))
        return false;
    // Taken before the read, so that a file changed meanwhile is read again next time.
    const auto stamp = platform::fileStamp(SessionMetadataStore::fileIn(dir));
    if (isSettled(dir, stamp))
        return false;
    // Read once: the repair below rereads only a folder it rewrote.
    SessionMetadata meta;
    try {
        meta = SessionMetadataStore::read(dir);
    } catch (const std::exception& error) {
        logUnreadable("failed to read session metadata during scan", dir, error);
        return false;
    }
    if (!isRunning) {
        if (auto recovered = recoverOrphanedRunningStateIfNeeded(dir, meta))
            meta = std::move(*recovered);
    }
    noteVerdict(dir, stamp, meta);
    if (meta.manuallyStopped || meta.config.system.nightlyBatch != (scope == ScanScope::nightlyOnly))
        return false;
    return hasPendingStep(meta) && !refusedAsReadOnly(dir);
}

bool SessionDiscovery::shouldEnqueueOnChange(const fs::path& dir, bool isPending, bool isRunning) {
    if (!hasMetadata(dir) || !checkAndClearStaleLock(dir) || isPending || isRunning)
        return false;
    const auto stamp = platform::fileStamp(SessionMetadataStore::fileIn(dir));
    if (isSettled(dir, stamp))
        return false;
    std::optional<SessionMetadata> meta;
    try {
        meta = SessionMetadataStore::read(dir);
    } catch (const std::exception& error) {
        logUnreadable("failed to read session metadata on directory change", dir, error);
        return false;
    }
    if (auto recovered = recoverOrphanedRunningStateIfNeeded(dir, meta))
        meta = std::move(recovered);
    noteVerdict(dir, stamp, *meta);
    // Stopped by hand: left alone, like the full scans do, until the user retries it.
    if (meta->manuallyStopped || !hasPendingStep(*meta) || refusedAsReadOnly(dir))
        return false;
    if (meta->config.system.nightlyBatch) {
        log().info("session marked nightly-only; skipping immediate enqueue: {}", nameOf(dir));
        return false;
    }
    log().info("new session enqueued: {}", nameOf(dir));
    return true;
}

// Nothing a scan could start now or later without a change of the file: no step in flight, and
// stopped by hand, or no step pending and no failure left to its automatic retries.
bool SessionDiscovery::leavesNothingToDo(const SessionMetadata& meta) const {
    const auto& steps = meta.steps;
    if (steps.transcription.inFlight() || steps.diarization.inFlight() || steps.summary.inFlight())
        return false;
    return meta.manuallyStopped || (!hasPendingStep(meta) && !retriesAutomatically(steps.transcription) &&
                                    !retriesAutomatically(steps.summary));
}

bool SessionDiscovery::isSettled(const fs::path& dir, const std::optional<platform::FileStamp>& stamp) const {
    const auto found = settled_.find(dir.native());
    return stamp && found != settled_.end() && found->second == *stamp;
}

void SessionDiscovery::noteVerdict(const fs::path& dir, const std::optional<platform::FileStamp>& stamp,
                                   const SessionMetadata& meta) {
    if (stamp && leavesNothingToDo(meta))
        settled_.insert_or_assign(dir.native(), *stamp);
    else
        settled_.erase(dir.native());
}

void SessionDiscovery::forgetAllBut(const std::vector<fs::path>& folders) {
    std::unordered_map<std::string, platform::FileStamp> kept;
    for (const auto& dir : folders) {
        if (const auto found = settled_.find(dir.native()); found != settled_.end())
            kept.insert(*found);
    }
    settled_ = std::move(kept);
}

void SessionDiscovery::resetOrphanedRunningStates(const fs::path& baseDir) const {
    for (const auto& dir : listSessionFolders(baseDir, "failed to list base directory")) {
        if (!hasMetadata(dir) || (hasLock(dir) && !SessionLock::isStale(dir, clock_)))
            continue;
        SessionMetadata meta;
        try {
            meta = SessionMetadataStore::read(dir);
        } catch (const std::exception& error) {
            logUnreadable("failed to read session metadata", dir, error);
            continue;
        }
        const auto& steps = meta.steps;
        if (!steps.transcription.inFlight() && !steps.diarization.inFlight() && !steps.summary.inFlight())
            continue;
        try {
            SessionLock::clearStale(dir, clock_);
            log().notice("orphaned running state reset on startup: {}", nameOf(dir));
            reportCrashGuardStop(dir, SessionMetadataStore::read(dir));
        } catch (const std::exception& error) {
            log().error("failed to clear stale lock: {}: {}", nameOf(dir), error.what());
        }
    }
}

std::optional<SessionMetadata>
SessionDiscovery::recoverOrphanedRunningStateIfNeeded(const fs::path& dir,
                                                      std::optional<SessionMetadata> currentMeta) const {
    if (!currentMeta) {
        try {
            currentMeta = SessionMetadataStore::read(dir);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // Diarization alone is never left running by this system, so it does not call for a repair.
    if (!currentMeta->steps.transcription.inFlight() && !currentMeta->steps.summary.inFlight())
        return std::nullopt;
    try {
        SessionLock::clearStale(dir, clock_);
        auto recovered = SessionMetadataStore::read(dir);
        log().notice("recovered orphaned running state: {}", nameOf(dir));
        reportCrashGuardStop(dir, recovered);
        return recovered;
    } catch (const std::exception&) {
        log().error("failed to recover orphaned running state: {}", nameOf(dir));
        return std::nullopt;
    }
}

void SessionDiscovery::reportCrashGuardStop(const fs::path& dir, const SessionMetadata& repaired) const {
    const auto& steps = repaired.steps;
    if (crashGuardStopped_ &&
        (steps.transcription.stoppedByCrashGuard() || steps.summary.stoppedByCrashGuard()))
        crashGuardStopped_(dir);
}

bool SessionDiscovery::checkAndClearStaleLock(const fs::path& dir) const {
    if (!hasLock(dir))
        return true;
    if (!SessionLock::isStale(dir, clock_))
        return false;
    try {
        SessionLock::clearStale(dir, clock_);
        log().notice("cleared stale lock during scan: {}", nameOf(dir));
        return true;
    } catch (const std::exception&) {
        log().error("failed to clear stale lock: {}", nameOf(dir));
        return false;
    }
}

} // namespace velnote
