#include "session/folder/SessionLock.h"

#include "platform/concurrency/Clock.h"
#include "platform/fs/Files.h"
#include "platform/fs/OpenFolder.h"
#include "platform/process/ProcessIdentity.h"
#include "session/VelnoteLogger.h"
#include "session/folder/SessionFolder.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/l10n/L10n.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>
#include <unistd.h>

namespace velnote {
namespace fs = std::filesystem;
using platform::Json;
using std::chrono::sys_seconds;

namespace {

const char* const kLockFileName = "session.lock";

std::string folderName(const fs::path& sessionDir) {
    return sessionDir.filename().string();
}

// The lock's owner is alive and is this application: a live pid alone is not enough, as pid 1 or
// a pid a crashed run left and another program took since would keep the session "running" for
// ever. kill(pid, 0) with 0 or a negative pid would test a whole process group; only a plain
// positive pid names an owner.
bool ownerIsAlive(const SessionLockContent& content) {
    if (content.pid <= 0 || content.pid > std::numeric_limits<pid_t>::max())
        return false;
    const auto pid = static_cast<pid_t>(content.pid);
    if (::kill(pid, 0) != 0 || !platform::runsThisProgram(pid))
        return false;
    return !content.processStart || platform::processStartTime(pid) == content.processStart;
}

sys_seconds nowSeconds(const platform::Clock& clock) {
    return std::chrono::floor<std::chrono::seconds>(clock.wallNow());
}

// A step left running, or telling its failure, by a vanished owner: done when it was running and
// its result file exists. Otherwise it runs once more; when the process ended in it again, it
// fails and waits for the user's retry, so a model (or a reply) that brings the process down
// cannot do so at every launch.
void repairFromResult(StepState& step, bool resultExists, StepStatus otherwise, sys_seconds now,
                      std::string_view during) {
    if (!step.inFlight())
        return;
    // A failure being told has a result only from an earlier run, if any.
    if (resultExists && step.status == StepStatus::running) {
        step.status = StepStatus::done;
        if (!step.completedAt)
            step.completedAt = now;
        step.interruptedRuns = 0;
        step.loadingModel = false;
    } else if (step.interruptedRuns > 0) {
        const std::string reason =
            step.loadingModel     ? L10n::localized("L10n.StepError.stoppedWhileLoadingModel",
                                                    "the application stopped while loading the model")
            : during == "summary" ? L10n::localized("L10n.StepError.stoppedDuringSummary",
                                                    "the application stopped during the summary")
                                  : L10n::localized("L10n.StepError.stoppedDuringTranscription",
                                                    "the application stopped during the transcription");
        const std::int64_t interrupted = step.interruptedRuns;
        step.markFailed(reason, now);
        // Kept: a failure with interrupted runs is not retried by itself.
        step.interruptedRuns =
            interrupted < std::numeric_limits<std::int64_t>::max() ? interrupted + 1 : interrupted;
    } else {
        const std::int64_t retries = step.retryCount; // a crash is no failure, and refunds none
        step = StepState::fresh(otherwise);
        step.retryCount = retries;
        if (otherwise == StepStatus::pending)
            step.interruptedRuns = 1;
    }
}

// Whether `step`'s result file is there and was written since the step last started: a re-run
// finds the result of the run before it, which tells nothing about how the re-run ended.
bool resultOfThisRun(const fs::path& file, const StepState& step) {
    const auto modified = platform::modificationDate(file); // none when the file is not there
    return modified && (!step.startedAt || *modified >= platform::clampedWallTime(*step.startedAt));
}

// Tells the lock file judged stale from one put in its place since: a new file may be given the
// inode number of the one deleted, never its change time as well.
struct LockIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    bool operator==(const LockIdentity&) const = default;
};

// None when there is no lock file (or it cannot be examined).
std::optional<LockIdentity> lockIdentity(const platform::OpenFolder& session) {
    struct stat st {};
    if (::fstatat(session.descriptor(), kLockFileName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return LockIdentity{st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// Another caller cleared the lock judged stale meanwhile, and a run may have taken the session.
struct LockChanged {};

// The steps the vanished owner left in flight, repaired under the metadata lock while the lock
// file is still the one judged stale.
void repairSteps(const platform::OpenFolder& session, const std::optional<LockIdentity>& judged,
                 const platform::Clock& clock) {
    const fs::path& sessionDir = session.path();
    SessionMetadataStore::update(session, [&](SessionMetadata& m) {
        if (lockIdentity(session) != judged)
            throw LockChanged();
        const sys_seconds now = nowSeconds(clock);
        repairFromResult(m.steps.transcription,
                         resultOfThisRun(sessionDir / "transcript.txt", m.steps.transcription),
                         StepStatus::pending, now, "transcription");
        if (m.steps.diarization.status == StepStatus::running) {
            m.steps.diarization = StepState::fresh(
                m.config.transcription.diarizationEnabled ? StepStatus::pending : StepStatus::skipped);
        }
        repairFromResult(m.steps.summary, resultOfThisRun(sessionDir / "summary.md", m.steps.summary),
                         m.config.summary.provider.empty() ? StepStatus::skipped : StepStatus::pending, now,
                         "summary");
    });
}

// Deletes the lock judged stale, never one a run took after another caller cleared it. Under the
// metadata lock, as every clearing caller checks and deletes.
void releaseJudged(const platform::OpenFolder& session, const std::optional<LockIdentity>& judged) {
    std::lock_guard lock(SessionMetadataStore::updateLock());
    if (judged && lockIdentity(session) == judged)
        SessionLock::release(session);
}

} // namespace

void to_json(Json& j, const SessionLockContent& c) {
    j = Json::object();
    j["pid"] = c.pid;
    j["acquiredAt"] = c.acquiredAt;
    j["step"] = c.step;
    if (c.processStart)
        j["processStart"] = *c.processStart;
}

void from_json(const Json& j, SessionLockContent& c) {
    c.pid = platform::required<std::int64_t>(j, "pid");
    c.acquiredAt = platform::required<sys_seconds>(j, "acquiredAt");
    c.step = platform::required<std::string>(j, "step");
    c.processStart = platform::optional<std::uint64_t>(j, "processStart");
}

SessionLockHeldError::SessionLockHeldError(const fs::path& sessionDir)
    : std::runtime_error("session.lock is held by a running process: " + folderName(sessionDir)) {}

fs::path SessionLock::fileIn(const fs::path& sessionDir) {
    return sessionDir / kLockFileName;
}

bool SessionLock::acquire(const fs::path& sessionDir, std::string_view step, const platform::Clock& clock) {
    const SessionLockContent content{::getpid(), nowSeconds(clock), std::string(step),
                                     platform::processStartTime(::getpid())};
    const std::string bytes = platform::toCompactJson(Json(content));
    std::error_code error;
    const auto session = platform::OpenFolder::open(sessionDir, error);
    if (!session)
        return false;
    platform::FileDescriptor file(::openat(session->descriptor(), kLockFileName,
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0)
        return false;
    // An empty or cut lock would be taken for stale once its grace period is over, and the session
    // queued again while it runs: a lock that is not written whole is not taken.
    try {
        platform::writeAndClose(std::move(file), bytes, fileIn(sessionDir));
    } catch (const std::system_error&) {
        std::error_code ignored;
        session->removeFile(kLockFileName, ignored);
        throw;
    }
    return true;
}

void SessionLock::release(const fs::path& sessionDir) {
    std::optional<platform::OpenFolder> session;
    try {
        session.emplace(platform::OpenFolder::require(sessionDir));
    } catch (const std::system_error& e) { // a linked session folder: nothing is deleted through it
        if (e.code() != std::errc::no_such_file_or_directory)
            VelnoteLogger::app().error("failed to unlink lock file: {}: {}", folderName(sessionDir),
                                       e.what());
        return;
    }
    release(*session);
}

void SessionLock::release(const platform::OpenFolder& session) {
    std::error_code error;
    session.removeFile(kLockFileName, error);
    if (error && error != std::errc::no_such_file_or_directory)
        VelnoteLogger::app().error("failed to unlink lock file: {}: {}", folderName(session.path()),
                                   error.message());
}

bool SessionLock::isStale(const fs::path& sessionDir, const platform::Clock& clock) {
    const fs::path file = fileIn(sessionDir);
    std::optional<std::string> bytes;
    try {
        bytes = platform::OpenFolder::require(sessionDir).readFile(kLockFileName, kMaxFileBytes);
    } catch (const std::system_error& error) {
        // Unread for want of descriptors, the lock says nothing of its owner: presumed alive, so
        // that no live run's lock is cleared.
        // Else missing, unreadable, no regular file, a link or far too large: nobody owns it.
        return !platform::isOutOfDescriptors(error.code());
    }
    try {
        const auto content = platform::decode<SessionLockContent>(platform::parseJson(*bytes));
        return !ownerIsAlive(content);
    } catch (const platform::JsonDecodeError& decodeError) {
        const auto created = platform::creationDate(file);
        if (!created) {
            VelnoteLogger::app().error("failed to check lock file attributes: {}: {}", folderName(sessionDir),
                                       "cannot examine " + file.string());
        } else {
            // A file made "later" than now by more than the grace period dates from before the
            // clock was set back: waiting for the clock to pass it could take hours.
            const std::chrono::duration<double> age = clock.wallNow() - *created;
            if (age < kGracePeriod && age > -kGracePeriod)
                return false;
        }
        VelnoteLogger::app().error("failed to decode lock file: {}: {}", folderName(sessionDir),
                                   decodeError.what());
        return true;
    }
}

bool SessionLock::isHeld(const fs::path& sessionDir, const platform::Clock& clock) {
    std::error_code missing;
    return fs::exists(fs::symlink_status(fileIn(sessionDir), missing)) && !isStale(sessionDir, clock);
}

void SessionLock::clearStale(const fs::path& sessionDir, const platform::Clock& clock) {
    SessionFolder::refuseLinks(sessionDir);
    const platform::OpenFolder session = platform::OpenFolder::require(sessionDir);
    const auto judged = lockIdentity(session);
    if (isHeld(sessionDir, clock))
        throw SessionLockHeldError(sessionDir);
    // Repaired while the stale lock still keeps every new run out: one that took the session first
    // would have its own running step repaired as the vanished run's.
    try {
        repairSteps(session, judged, clock);
    } catch (const LockChanged&) {
        if (isHeld(sessionDir, clock))
            throw SessionLockHeldError(sessionDir);
        return; // cleared by the other caller
    } catch (...) {
        releaseJudged(session, judged);
        throw;
    }
    releaseJudged(session, judged);
}

} // namespace velnote
