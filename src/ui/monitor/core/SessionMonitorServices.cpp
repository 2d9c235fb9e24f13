#include "ui/monitor/core/SessionMonitorServices.h"

#include "platform/concurrency/MainDispatcher.h"
#include "processing/queue/ProcessingQueue.h"
#include "processing/queue/SessionRetryFiles.h"
#include "processing/sessions/SessionListController.h"
#include "session/VelnoteLogger.h"
#include "session/l10n/L10n.h"

#include <memory>

namespace velnote {

namespace {

// The user's words for why an operation failed: the catalogue text a domain error carries, a
// failed move of the folder, or the error's own text.
std::string causeOf(const std::exception& error) {
    if (const auto* moved = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
        return L10n::localized("L10n.SessionMonitor.sessionFolderMoveFailed",
                               "The session folder could not be moved (%@).", {moved->code().message()});
    return error.what();
}

// Waits on `waiter`, then hands the outcome to the main thread; the main thread itself never
// blocks on the queue. Never a pool worker: the operation may itself need one (a stopped session's
// task that has not started yet), and a few waits would take every worker.
void whenReady(platform::Executor& waiter, std::future<void> future, SessionMonitorServices::Outcome done) {
    auto shared = std::make_shared<std::future<void>>(std::move(future));
    waiter.post([shared, done = std::move(done)] {
        std::optional<std::string> failure;
        try {
            shared->get();
        } catch (const std::exception& e) {
            VelnoteLogger::app().error("session monitor action failed: {}", e.what());
            failure = causeOf(e);
        }
        platform::MainDispatcher::shared().post([done, failure] { done(failure); });
    });
}

void whenReady(platform::Executor& waiter, std::future<void> future, SessionMonitorServices::Done done) {
    whenReady(waiter, std::move(future),
              [done = std::move(done)](const std::optional<std::string>&) { done(); });
}

} // namespace

QueueSessionMonitorServices::QueueSessionMonitorServices(ProcessingQueue& queue,
                                                         std::function<SessionListController&()> sessionList)
    : queue_(queue), sessionList_(std::move(sessionList)) {}

void QueueSessionMonitorServices::pushSnapshots(Done done) {
    whenReady(waits_, sessionList_().pushSnapshotsNow(), std::move(done));
}

void QueueSessionMonitorServices::stopProcessing(const std::filesystem::path& sessionDir, Done done) {
    whenReady(stopWaits_, queue_.stopProcessing(sessionDir), std::move(done));
}

void QueueSessionMonitorServices::removePending(const std::filesystem::path& sessionDir, Done done) {
    // One step on the actor, so no drain runs between the removal and the scheduled publication.
    whenReady(waits_, queue_.executor().submit([this, sessionDir] {
        queue_.erasePending(sessionDir);
        // Stopped by the user, so the next scan of the working folder leaves it alone; a session
        // that started meanwhile is the queue's to stop.
        if (!queue_.isProcessing(sessionDir))
            SessionRetryFiles::markStopped(sessionDir);
        queue_.scheduleSnapshotUpdate();
    }),
              std::move(done));
}

void QueueSessionMonitorServices::openSavedSession(const std::filesystem::path& sessionDir, Outcome done) {
    whenReady(waits_, sessionList_().openSavedSession(sessionDir), std::move(done));
}

void QueueSessionMonitorServices::deleteSession(const std::filesystem::path& sessionDir, Outcome done) {
    whenReady(waits_, sessionList_().deleteSession(sessionDir), std::move(done));
}

void QueueSessionMonitorServices::closeSession(const std::filesystem::path& sessionDir, SessionMedia media,
                                               Outcome done) {
    whenReady(waits_, sessionList_().closeSession(sessionDir, media), std::move(done));
}

void QueueSessionMonitorServices::retryFailed(const std::filesystem::path& sessionDir, Done done) {
    whenReady(waits_, queue_.retryFailed(sessionDir), std::move(done));
}

} // namespace velnote
