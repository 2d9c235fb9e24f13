#pragma once

// What the session monitor asks of the processing queue. Every operation runs on the queue's
// actor; its completion is called on the main thread once the operation (and the snapshot
// publication it asked for) is over. Opening and deleting report why they failed, in the words
// the user is shown; the others report nothing.

#include "platform/concurrency/SerialExecutor.h"
#include "processing/sessions/SessionFolderActions.h"

#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

namespace velnote {

class ProcessingQueue;
class SessionListController;

class SessionMonitorServices {
  public:
    using Done = std::function<void()>;
    // None when the operation went through, else its cause for the user.
    using Outcome = std::function<void(std::optional<std::string> failure)>;

    virtual ~SessionMonitorServices() = default;

    // Rebuilds every snapshot and publishes them at once (when they changed).
    virtual void pushSnapshots(Done done) = 0;
    // Cancels the session's processing and waits for its end.
    virtual void stopProcessing(const std::filesystem::path& sessionDir, Done done) = 0;
    // Drops the folder from the pending list, marks the session stopped by the user (so later scans
    // leave it alone) and schedules a snapshot publication.
    virtual void removePending(const std::filesystem::path& sessionDir, Done done) = 0;
    // Moves the saved session back into the working folder.
    virtual void openSavedSession(const std::filesystem::path& sessionDir, Outcome done) = 0;
    // Fails without deleting anything while the session runs or a live lock holds it.
    virtual void deleteSession(const std::filesystem::path& sessionDir, Outcome done) = 0;
    // Fails without moving anything while the session runs or is recorded, or a live lock holds it.
    virtual void closeSession(const std::filesystem::path& sessionDir, SessionMedia media, Outcome done) = 0;
    virtual void retryFailed(const std::filesystem::path& sessionDir, Done done) = 0;
};

// The application's: the process's queue and the controller of its snapshots and folder
// actions. A thread of its own waits for each operation's future (stops on a second one, as a
// stop ends only with its session's task while the others end in the queue's order); the
// completion is posted to the main dispatcher.
class QueueSessionMonitorServices final : public SessionMonitorServices {
  public:
    QueueSessionMonitorServices(ProcessingQueue& queue, std::function<SessionListController&()> sessionList);

    void pushSnapshots(Done done) override;
    void stopProcessing(const std::filesystem::path& sessionDir, Done done) override;
    void removePending(const std::filesystem::path& sessionDir, Done done) override;
    void openSavedSession(const std::filesystem::path& sessionDir, Outcome done) override;
    void deleteSession(const std::filesystem::path& sessionDir, Outcome done) override;
    void closeSession(const std::filesystem::path& sessionDir, SessionMedia media, Outcome done) override;
    void retryFailed(const std::filesystem::path& sessionDir, Done done) override;

  private:
    ProcessingQueue& queue_;
    std::function<SessionListController&()> sessionList_;
    // Last: they drain, waiting for what was asked, before the members above go.
    platform::SerialExecutor waits_;
    platform::SerialExecutor stopWaits_;
};

} // namespace velnote
