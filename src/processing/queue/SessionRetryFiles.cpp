#include "processing/queue/SessionRetryFiles.h"

#include "audio/AudioChunkLength.h"
#include "audio/AudioChunkNames.h"
#include "platform/fs/Files.h"
#include "platform/fs/OpenFolder.h"
#include "platform/json/Json.h"
#include "processing/queue/QueueLogging.h"
#include "session/folder/SessionLock.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/folder/SummaryVersionStore.h"

#include <optional>
#include <system_error>

namespace velnote {
namespace fs = std::filesystem;

namespace {

using queue_logging::log;
using queue_logging::nameOf;

void resetIf(StepState& step, std::initializer_list<StepStatus> from) {
    for (const StepStatus status : from) {
        if (step.status == status) {
            step = StepState::fresh(StepStatus::pending);
            return;
        }
    }
}

bool lockFileExists(const fs::path& dir) {
    std::error_code ec;
    return fs::exists(SessionLock::fileIn(dir), ec);
}

// Removes "intermediate" when present, only inside the session folder opened (never through a
// link in its place); the error text when that failed.
std::optional<std::string> removeIntermediate(const fs::path& sessionDir, bool& removed) {
    removed = false;
    std::error_code ec;
    const auto session = platform::OpenFolder::open(sessionDir, ec);
    if (!session) {
        if (platform::isSymbolicLink(sessionDir))
            return platform::SymbolicLinkError(sessionDir).what();
        return std::nullopt;
    }
    session->removeAll("intermediate", ec);
    if (ec == std::errc::no_such_file_or_directory)
        return std::nullopt;
    if (ec)
        return ec.message();
    removed = true;
    return std::nullopt;
}

void clearTranscriptionChunkCache(const fs::path& sessionDir,
                                  const SessionRetryFiles::ClearChunkCaches& clearChunkCaches) {
    std::vector<fs::path> chunks;
    std::error_code ec;
    for (const auto& entry :
         platform::listDirectory(sessionDir / "audio", platform::HiddenEntries::include, ec)) {
        if (AudioChunkNames::isWav(entry))
            chunks.push_back(entry);
    }
    // An audio folder that cannot be listed leaves the cache as it is, silently.
    if (ec || chunks.empty() || !clearChunkCaches)
        return;
    clearChunkCaches(chunks);
    log().info("cleared transcription chunk cache for retry: {} chunks={}", nameOf(sessionDir),
               chunks.size());
}

// A regular "session.json" that reads but does not decode (cut short, garbage): its session can only
// be processed again as a new one. A link or a file that cannot be read is left alone.
bool holdsUndecodableMetadata(const fs::path& sessionDir) {
    try {
        (void)SessionMetadataStore::read(sessionDir);
    } catch (const platform::JsonDecodeError&) {
        return true;
    } catch (const std::exception&) {
    }
    return false;
}

} // namespace

bool SessionRetryFiles::recoverSessionMetadata(const fs::path& sessionDir, const platform::Clock& clock) {
    std::error_code missing;
    const bool exists = fs::exists(fs::symlink_status(SessionMetadataStore::fileIn(sessionDir), missing));
    if ((exists && !holdsUndecodableMetadata(sessionDir)) || !AudioChunkNames::holdsRecording(sessionDir))
        return false;
    SessionMetadata recovered = SessionMetadata::initial(SessionConfig::fromUserDefaults({}), clock);
    if (const auto named = SummaryVersionStore::parseArchiveStamp(sessionDir.filename().string()))
        recovered.createdAt = *named;
    recovered.recordingDuration = AudioChunkLength::recordedSeconds(sessionDir);
    if (!exists) {
        SessionMetadataStore::write(recovered, sessionDir);
        log().notice("recording without session metadata recovered as a new session: {}", nameOf(sessionDir));
        return true;
    }
    const auto kept = SessionMetadataStore::updateOrRebuild(
        sessionDir, recovered.config,
        [&](SessionMetadata& m) {
            m.createdAt = recovered.createdAt;
            m.recordingDuration = recovered.recordingDuration;
        },
        clock);
    log().notice("recording with damaged session metadata recovered as a new session: {} (kept as {})",
                 nameOf(sessionDir), kept ? kept->filename().string() : std::string("nothing"));
    return true;
}

void SessionRetryFiles::resetRetrySessionMetadata(const fs::path& sessionDir, const platform::Clock& clock) {
    if (recoverSessionMetadata(sessionDir, clock))
        return;
    SessionMetadataStore::update(sessionDir, [](SessionMetadata& m) {
        m.allowNotificationAfterRetry();
        resetIf(m.steps.transcription, {StepStatus::running, StepStatus::failed});
        resetIf(m.steps.summary, {StepStatus::running, StepStatus::failed});
        m.manuallyStopped = false;
    });
}

void SessionRetryFiles::cleanupRetryArtifacts(const fs::path& sessionDir, const platform::Clock& clock,
                                              const ClearChunkCaches& clearChunkCaches) {
    bool removed = false;
    if (const auto error = removeIntermediate(sessionDir, removed))
        log().error("failed to remove intermediate notes: {}", *error);
    else if (removed)
        log().info("removed intermediate notes for retry: {}", nameOf(sessionDir));
    if (lockFileExists(sessionDir)) {
        try {
            SessionLock::clearStale(sessionDir, clock);
        } catch (const std::exception& error) {
            log().error("failed to clear stale lock for retry: {}: {}", nameOf(sessionDir), error.what());
        }
    }
    clearTranscriptionChunkCache(sessionDir, clearChunkCaches);
}

bool SessionRetryFiles::shouldDeferRetryUntilNightlyBatch(const fs::path& sessionDir) {
    if (!SessionMetadataStore::read(sessionDir).config.system.nightlyBatch)
        return false;
    log().info("session marked nightly-only; retry deferred until nightly batch: {}", nameOf(sessionDir));
    return true;
}

void SessionRetryFiles::prepareSummaryRetry(const fs::path& sessionDir, const platform::Clock& clock) {
    try {
        SessionMetadataStore::update(sessionDir, [](SessionMetadata& m) {
            m.steps.summary = StepState::fresh(StepStatus::pending);
            m.manuallyStopped = false;
        });
    } catch (const std::exception& error) {
        log().error("failed to reset summary step for retry: {}", error.what());
    }
    bool removed = false;
    if (const auto error = removeIntermediate(sessionDir, removed))
        log().error("failed to remove intermediate notes: {}: {}", nameOf(sessionDir), *error);
    if (lockFileExists(sessionDir)) {
        try {
            SessionLock::clearStale(sessionDir, clock);
        } catch (const std::exception& error) {
            log().error("failed to clear stale lock for summary retry: {}: {}", nameOf(sessionDir),
                        error.what());
        }
    }
}

void SessionRetryFiles::markStopped(const fs::path& sessionDir) {
    try {
        SessionMetadataStore::update(sessionDir, [](SessionMetadata& m) {
            resetIf(m.steps.transcription, {StepStatus::running});
            resetIf(m.steps.summary, {StepStatus::running});
            m.manuallyStopped = true;
        });
    } catch (const std::exception& error) {
        log().error("failed to reset step status on stop: {}", error.what());
    }
}

} // namespace velnote
