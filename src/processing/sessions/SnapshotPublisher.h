#pragma once

// Decides when the status snapshots are built and handed to the user interface. An unforced
// request within 1.5 s of the start of the previous build is dropped (not deferred); a list whose
// fingerprint equals the last published one is not published unless forced. Publishing hands the
// list to the main thread without waiting.
//
// Requests made through `request` coalesce, so a burst (hundreds of sessions finishing within a
// second) costs two builds, not one each: while a request waits for its build, later ones join
// it, and a finished request waits out the 1.5 s after the previous build. The main thread is
// handed one list at a time: a newer list replaces one it has not taken yet.

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Executor.h"
#include "platform/concurrency/StoppableSleep.h"
#include "processing/queue/ProcessingQueueHooks.h"
#include "session/folder/SessionStatusSnapshot.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velnote {

class SnapshotPublisher {
  public:
    using Snapshots = std::vector<SessionStatusSnapshot>;

    static constexpr std::chrono::milliseconds kMinInterval{1500};

    struct Dependencies {
        platform::Clock* clock = nullptr; // nullptr = the system clock
        platform::Executor* mainDispatcher =
            nullptr; // where `publish` runs; nullptr = MainDispatcher::shared()
        // Receives the list on the main thread; empty = AppState::shared().setSessionSnapshots.
        std::function<void(Snapshots)> publish;
    };

    explicit SnapshotPublisher(Dependencies dependencies);
    SnapshotPublisher() : SnapshotPublisher(Dependencies{}) {}
    ~SnapshotPublisher();

    // Builds with `build` and publishes as described above, at once. Returns whether a list was
    // handed to the main thread. May be called from several threads; the builds are not serialised.
    bool push(SnapshotPush push, const std::function<Snapshots()>& build);

    // Asks for a build on `builds` (a serial executor) and returns at once. Until that build starts
    // every later request joins it, with the latest `build`; the strongest kind wins (forced, then
    // finished, then throttled). A finished one starts no sooner than 1.5 s after the previous
    // build, waiting on the executor, so what is posted there after the request still runs after
    // its publication; a forced one joining it ends the wait.
    void request(SnapshotPush push, std::function<Snapshots()> build, platform::Executor& builds);

    // Waits in progress and later ones end at once (before the build executor drains for good).
    void stopWaiting();

    // One integer over what the list shows: per snapshot its folder, creation time, step statuses
    // and errors, the five flags, headline, duration and the configuration's model, provider,
    // languages and speaker settings. Folder name, manual stop, step times and retry counts and
    // the other configuration fields are left out.
    static std::uint64_t fingerprint(const Snapshots& snapshots);

  private:
    struct Waiting {
        SnapshotPush push = SnapshotPush::throttled;
        std::function<Snapshots()> build;
    };

    void runWaiting();
    void handToMain(Snapshots snapshots);

    Dependencies dependencies_;
    bool stopped_ = false;    // under mutex_
    std::stop_source wakeUp_; // ends the wait in progress; under mutex_
    std::mutex mutex_;
    std::optional<platform::Clock::SteadyTime> lastPublishAt_; // none: never built
    std::optional<std::uint64_t> lastFingerprint_;
    std::optional<Waiting> waiting_; // the request whose build has not started
    // The list the main thread has not taken yet; shared with the job posted there, which may run
    // after the publisher is gone.
    struct Handoff {
        std::mutex mutex;
        std::optional<Snapshots> list;
    };
    std::shared_ptr<Handoff> handoff_ = std::make_shared<Handoff>();
};

} // namespace velnote
