#include "processing/queue/ProcessingQueue.h"

#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/settings/SettingsStore.h"
#include "session/folder/SessionLock.h"
#include "session/l10n/L10n.h"
#include "support/QueueTestSupport.h"
#include "support/TempDir.h"
#include "support/ToneFiles.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <latch>
#include <set>
#include <thread>

namespace velnote {
namespace {
namespace fs = std::filesystem;
using testing::kDone;
using namespace std::chrono_literals;
using testing::FakeSessionServices;

// Passes jobs on to a pool and counts them, to see which priority a task was given.
class CountingExecutor final : public platform::Executor {
  public:
    explicit CountingExecutor(platform::Executor& target) : target_(target) {}
    void post(platform::Job job) override {
        ++posted;
        target_.post(std::move(job));
    }
    std::atomic<int> posted{0};

  private:
    platform::Executor& target_;
};

class ProcessingQueueTest : public ::testing::Test {
  protected:
    ProcessingQueueTest() { fs::create_directories(base_); }
    ~ProcessingQueueTest() override {
        services_.releaseAll();
        queue_.reset();
    }

    ProcessingQueue& queue(ProcessingQueue::Timing timing = {}) {
        if (!queue_) {
            timing.watcherDebounce = watcherDebounce_;
            ProcessingQueue::Dependencies d;
            d.timers = &timers_;
            d.power = &power_;
            d.uptime = [this] { return uptime_.load(); };
            d.utilityExecutor = &utility_;
            d.backgroundExecutor = &background_;
            d.mainDispatcher = &main_;
            d.appState = &appState_;
            d.transcribe = services_.transcribeFunction();
            d.summary = services_.summaryService();
            d.acquireLock = lock_.function();
            d.clearChunkCaches = [this](const std::vector<fs::path>& chunks) {
                std::lock_guard lock(mutex_);
                clearedChunks_.insert(clearedChunks_.end(), chunks.begin(), chunks.end());
            };
            d.timing = timing;
            queue_ = std::make_unique<ProcessingQueue>(std::move(d));
            queue_
                ->setHooks({.pushSnapshotsToAppState =
                                [this](SnapshotPush push) {
                                    std::lock_guard lock(mutex_);
                                    ++(push == SnapshotPush::throttled ? pushes_ : forcedPushes_);
                                    pushed_.notify_all();
                                },
                            .notifyCompletion =
                                [this](const fs::path& dir) {
                                    std::lock_guard lock(mutex_);
                                    notified_.push_back(dir.filename().string());
                                }})
                .get();
        }
        return *queue_;
    }

    // An empty working folder: the sessions of a test live beside it and are enqueued by hand.
    void start() { queue().start(base_).get(); }

    fs::path session(const std::string& name, const std::function<void(SessionMetadata&)>& edit = {},
                     const fs::path& parent = {}) {
        const fs::path dir = (parent.empty() ? elsewhere_ : parent) / name;
        testing::makeSession(dir, clock_, edit);
        return dir;
    }

    template <class F> auto onQueue(F&& f) { return queue().executor().submit(std::forward<F>(f)).get(); }
    std::vector<fs::path> pending() {
        return onQueue([this] { return queue_->pendingDirs(); });
    }
    std::vector<fs::path> running() {
        return onQueue([this] { return queue_->runningDirs(); });
    }
    void sync() {
        onQueue([] {});
    }
    bool waitForForcedPushes(int count) {
        return testing::waitUntil(mutex_, pushed_, [&] { return forcedPushes_ >= count; });
    }
    std::int64_t publishedCount() {
        main_.runPending();
        return appState_.processingSessionCount();
    }

    testing::TempDir dir_;
    fs::path base_ = dir_ / "WorkingSessions";
    fs::path elsewhere_ = dir_ / "Elsewhere";
    platform::ManualClock clock_;
    platform::TimerScheduler timers_{clock_};
    platform::MainDispatcher main_;
    platform::SettingsStore settings_{dir_ / "settings.json"};
    platform::ThreadPool pool_{4};
    AppState appState_{AppState::Dependencies{
        .settings = &settings_, .clock = &clock_, .mainDispatcher = &main_, .metadataExecutor = &pool_}};
    CountingExecutor utility_{pool_};
    CountingExecutor background_{pool_};
    testing::FakePowerStatus power_;
    std::atomic<platform::Clock::Duration> uptime_{std::chrono::hours{1}};
    std::chrono::milliseconds watcherDebounce_{
        std::chrono::hours{1}}; // no change scan unless a test wants one
    FakeSessionServices services_;
    testing::RecordingLock lock_{clock_};
    platform::LogCapture log_;
    std::mutex mutex_;
    std::condition_variable pushed_;
    int pushes_ = 0;
    int forcedPushes_ = 0;
    std::vector<std::string> notified_;
    std::vector<fs::path> clearedChunks_;
    std::unique_ptr<ProcessingQueue> queue_;
};

TEST_F(ProcessingQueueTest, PushesSnapshotsOnRequestForcedOrThrottled) {
    queue().pushSnapshotsToAppState(SnapshotPush::forced).get();
    queue().pushSnapshotsToAppState(SnapshotPush::throttled).get();
    std::lock_guard lock(mutex_);
    EXPECT_EQ(forcedPushes_, 1);
    EXPECT_EQ(pushes_, 1);
}

// A retried session used to show "Queued" until its first step ended: nothing was published when
// a step started, and a publication right behind the retry's is dropped by the publisher.
TEST_F(ProcessingQueueTest, AStartedStepIsPublishedAtOnceAndAgainPastThePublishersSpacing) {
    const auto a = session("A");
    services_.script("transcribe:A", {true, true, std::nullopt, std::nullopt});
    start();
    queue().enqueue(a);
    ASSERT_TRUE(services_.waitForCalls("transcribe:A"));
    EXPECT_EQ(testing::readSession(a).steps.transcription.status, StepStatus::running);
    const auto unforced = [&] {
        sync();
        std::lock_guard lock(mutex_);
        return pushes_;
    };
    // Other publications the start asked for are due within their debounce; then only the step's
    // own second request is left, due 1.6 s after the step started.
    const auto repeat = ProcessingQueue::Timing{}.stepChangeRepeat;
    sync(); // the step's first request has reached the queue, so its second is due from now
    clock_.advance(ProcessingQueue::Timing{}.snapshotDebounce);
    const int before = unforced();
    clock_.advance(repeat - ProcessingQueue::Timing{}.snapshotDebounce - 1ms);
    EXPECT_EQ(unforced(), before);
    clock_.advance(1ms);
    EXPECT_TRUE(testing::eventually([&] { return unforced() == before + 1; }));
}

// A quit cancels the session under way: its step is pending again, not one the process died in,
// and nothing starts afterwards. A step that does not stop in time is reported, not waited for.
TEST_F(ProcessingQueueTest, ShuttingDownCancelsTheRunningStepAndStartsNothingMore) {
    const auto a = session("A"), b = session("B");
    services_.script("transcribe:A", {true, true, std::nullopt, std::nullopt});
    start();
    queue().enqueue(a);
    ASSERT_TRUE(services_.waitForCalls("transcribe:A"));

    EXPECT_TRUE(queue().shutDown(std::chrono::seconds(30)));
    EXPECT_EQ(testing::readSession(a).steps.transcription, StepState::fresh(StepStatus::pending));
    EXPECT_FALSE(fs::exists(SessionLock::fileIn(a)));
    queue().enqueue(b).get();
    queue().resume().get();
    sync();
    EXPECT_EQ(services_.calls("transcribe:B"), 0);
}

TEST_F(ProcessingQueueTest, ShuttingDownGivesUpOnAStepThatDoesNotStopAtTheLimit) {
    const auto a = session("A");
    services_.script("transcribe:A", {true, false, std::nullopt, std::nullopt});
    start();
    queue().enqueue(a);
    ASSERT_TRUE(services_.waitForCalls("transcribe:A"));
    EXPECT_FALSE(queue().shutDown(std::chrono::milliseconds(50)));
    services_.releaseAll();
}

TEST_F(ProcessingQueueTest, PausePutsTheRunningSessionBackInFrontAndStartsNothingUntilResumed) {
    const auto a = session("A"), b = session("B"), c = session("C");
    services_.script("transcribe:A", {true, true, std::nullopt, std::nullopt});
    start();
    for (const auto& dir : {a, b, c})
        queue().enqueue(dir);
    ASSERT_TRUE(services_.waitForCalls("transcribe:A"));
    EXPECT_EQ(pending(), (std::vector<fs::path>{b, c}));
    EXPECT_EQ(publishedCount(), 1);

    queue().pause().get();
    EXPECT_EQ(pending(), (std::vector<fs::path>{a, b, c}));
    EXPECT_TRUE(running().empty());
    EXPECT_EQ(publishedCount(), 0);
    EXPECT_TRUE(log_.contains("ProcessingQueue paused, cancelling 1 running tasks"));

    ASSERT_TRUE(waitForForcedPushes(1)) << "the cancelled task has ended";
    queue().pause().get();
    queue().enqueue(a).get();
    EXPECT_EQ(pending(), (std::vector<fs::path>{a, b, c})) << "no second entry, nothing started";
    EXPECT_EQ(testing::readSession(a).steps.transcription, StepState::fresh(StepStatus::pending));
    EXPECT_EQ(testing::countLogs(log_, "ProcessingQueue paused"), 1);

    services_.script("transcribe:A", {});
    queue().resume().get();
    ASSERT_TRUE(services_.waitForCalls("transcribe:A", 2));
    ASSERT_TRUE(services_.waitForEnd("summary:C"));
    EXPECT_EQ(services_.maxBusy(), 1);
}

TEST_F(ProcessingQueueTest, ProcessesOneSessionAtATimeUnderConcurrentEnqueues) {
    constexpr int kSessions = 6;
    std::vector<fs::path> dirs;
    for (int i = 0; i < kSessions; ++i) {
        dirs.push_back(session("S" + std::to_string(i)));
        services_.script("transcribe:S" + std::to_string(i), {true, true, std::nullopt, std::nullopt});
    }
    start();
    std::latch go(kSessions);
    std::vector<std::thread> callers;
    for (const auto& dir : dirs) {
        callers.emplace_back([&, dir] {
            go.arrive_and_wait();
            queue().enqueue(dir);
            queue().enqueue(dir); // twice: still one run
        });
    }
    for (auto& caller : callers)
        caller.join();

    std::set<std::string> started;
    for (int n = 1; n <= kSessions; ++n) {
        ASSERT_TRUE(
            testing::eventually([&] { return services_.allCalls().size() >= std::size_t(2 * n - 1); }));
        const std::string call = services_.allCalls().back();
        ASSERT_TRUE(call.starts_with("transcribe:")) << call;
        EXPECT_TRUE(started.insert(call).second) << "started once: " << call;
        EXPECT_EQ(running().size(), 1u);
        EXPECT_EQ(services_.busy(), 1);
        services_.release(call);
        ASSERT_TRUE(services_.waitForEnd("summary:" + call.substr(call.find(':') + 1)));
    }
    EXPECT_EQ(services_.maxBusy(), 1);
    EXPECT_EQ(started.size(), std::size_t(kSessions));
    ASSERT_TRUE(testing::eventually([&] { return running().empty(); }));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(notified_.size(), std::size_t(kSessions)) << "one completion per session";
}

// The line a recording's stop leaves ("Waiting for processing...") gives way once nothing is
// queued or running, and not before.
TEST_F(ProcessingQueueTest, TheWaitingLineEndsWhenTheQueueIsEmpty) {
    const std::string waiting = L10n::localized("L10n.Recording.processingWait", "Waiting for processing...");
    appState_.setStatusMessage(waiting);
    const fs::path first = session("S1");
    const fs::path second = session("S2");
    services_.script("transcribe:S1", {true, true, std::nullopt, std::nullopt});
    services_.script("transcribe:S2", {true, true, std::nullopt, std::nullopt});
    start();
    queue().enqueue(first);
    queue().enqueue(second);
    ASSERT_TRUE(testing::eventually([&] { return services_.allCalls().size() >= 1; }));
    services_.release("transcribe:S1");
    ASSERT_TRUE(services_.waitForEnd("summary:S1"));
    ASSERT_TRUE(testing::eventually([&] { return services_.allCalls().size() >= 3; }));
    main_.runPending();
    EXPECT_EQ(appState_.statusMessage(), waiting) << "S2 still runs";

    services_.release("transcribe:S2");
    ASSERT_TRUE(services_.waitForEnd("summary:S2"));
    ASSERT_TRUE(testing::eventually([&] { return running().empty(); }));
    sync();
    main_.runPending();
    EXPECT_EQ(appState_.statusMessage(), L10n::localized("L10n.Status.idle", "Idle"));
}

// A cancelled run whose back-end does not stop at once still holds its session: nothing starts,
// not even the same folder again, until it has ended.
TEST_F(ProcessingQueueTest, ARunStillWindingDownNeverLetsASecondSessionStart) {
    const auto a = session("A"), b = session("B");
    services_.script("transcribe:A", {true, false, std::nullopt, std::nullopt});
    start();
    queue().enqueue(a);
    queue().enqueue(b);
    ASSERT_TRUE(services_.waitForCalls("transcribe:A"));
    queue().pause();
    queue().resume().get();
    EXPECT_TRUE(running().empty()) << "the paused run is still winding down";
    EXPECT_EQ(pending(), (std::vector<fs::path>{a, b}));
    const auto attempts = lock_.attempts("A");
    EXPECT_EQ(
        std::count_if(attempts.begin(), attempts.end(), [](const auto& at) { return at.step == "start"; }), 1)
        << "no second run of A waits for the lock";

    services_.release("transcribe:A");
    ASSERT_TRUE(services_.waitForEnd("summary:B"));
    EXPECT_EQ(services_.calls("transcribe:A"), 1) << "the old run finished the transcription";
    EXPECT_EQ(services_.calls("summary:A"), 1);
    EXPECT_EQ(services_.maxBusy(), 1);
}

TEST_F(ProcessingQueueTest, AStoppedRunStillWindingDownBlocksTheNextStart) {
    const auto a = session("A"), b = session("B");
    services_.script("transcribe:A", {true, false, std::nullopt, std::nullopt});
    start();
    queue().enqueue(a);
    ASSERT_TRUE(services_.waitForCalls("transcribe:A"));
    auto stopped = queue().stopProcessing(a);
    queue().enqueue(b).get();
    EXPECT_TRUE(running().empty());
    EXPECT_EQ(pending(), (std::vector<fs::path>{b}));
    EXPECT_EQ(services_.calls("transcribe:B"), 0);

    services_.release("transcribe:A");
    stopped.get();
    ASSERT_TRUE(services_.waitForEnd("summary:B"));
    EXPECT_EQ(services_.maxBusy(), 1);
    EXPECT_TRUE(testing::readSession(a).manuallyStopped);
}

// The paused run gives up its lock wait only after the folder was queued again; its give-up must
// not queue the folder a second time.
TEST_F(ProcessingQueueTest, ALockWaitGivenUpAfterPauseLeavesTheFolderPendingOrRunningNotBoth) {
    const auto a = session("A");
    ASSERT_TRUE(SessionLock::acquire(a, "elsewhere", clock_));
    lock_.hold("A");
    start();
    queue().enqueue(a);
    ASSERT_TRUE(lock_.waitForHeldAttempts(1));
    queue().pause();
    queue().resume().get();
    lock_.letGo();
    ASSERT_TRUE(waitForForcedPushes(1)) << "the paused run has ended";
    const auto pendingNow = pending();
    const auto runningNow = running();
    EXPECT_EQ(runningNow, (std::vector<fs::path>{a}));
    EXPECT_TRUE(pendingNow.empty()) << "pending and running at once";
    SessionLock::release(a);
    clock_.advance(1s);
    ASSERT_TRUE(services_.waitForEnd("summary:A"));
}

TEST_F(ProcessingQueueTest, TheFolderBeingRecordedIsNeverStarted) {
    const auto recording = session("R"), other = session("O"), retried = session("S", [](SessionMetadata&m) {
                                                                   m.steps = {kDone, kDone, kDone};
                                                               });
    start();
    queue().pause();
    queue().setActiveRecordingFolder(recording);
    queue().enqueue(other);
    queue().retrySummaryOnly(recording).get();
    EXPECT_EQ(pending(), (std::vector<fs::path>{recording, other})) << "nothing started while paused";

    // A summary-only retry runs during the recording, and only for its own folder.
    queue().enqueue(retried);
    queue().retrySummaryOnly(retried).get();
    EXPECT_EQ(pending(), (std::vector<fs::path>{recording, other}));
    ASSERT_TRUE(services_.waitForEnd("summary:S"));
    ASSERT_TRUE(waitForForcedPushes(1));
    EXPECT_TRUE(running().empty()) << "its end started nothing more while paused";
    EXPECT_EQ(services_.allCalls(), (std::vector<std::string>{"summary:S"}));

    // Not paused either: the recording's folder waits, the next one starts.
    queue().resume().get();
    ASSERT_TRUE(services_.waitForEnd("summary:O"));
    EXPECT_EQ(pending(), (std::vector<fs::path>{recording}));
    queue().setActiveRecordingFolder(std::nullopt);
    queue().resume();
    queue().enqueue(session("next"));
    ASSERT_TRUE(services_.waitForEnd("summary:R"));
}

TEST_F(ProcessingQueueTest, ALockThatStaysTakenSendsTheFolderToTheBack) {
    const auto a = session("A"), b = session("B"), c = session("C");
    ASSERT_TRUE(SessionLock::acquire(a, "elsewhere", clock_));
    services_.script("transcribe:B", {true, true, std::nullopt, std::nullopt});
    start();
    queue().pause();
    for (const auto& dir : {a, b, c})
        queue().enqueue(dir);
    const auto t0 = clock_.now();
    queue().resume();
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(lock_.waitForAttempts("A", attempt));
        clock_.advance(1s);
    }
    ASSERT_TRUE(services_.waitForCalls("transcribe:B"));
    EXPECT_EQ(pending(), (std::vector<fs::path>{c, a}));
    const auto attempts = lock_.attempts("A");
    for (std::size_t i = 0; i < attempts.size(); ++i)
        EXPECT_EQ(attempts[i].at - t0, std::chrono::seconds(i));
}

// A folder deleted, moved away or replaced by a link while it waited can never be locked: its run
// gives up like one behind a lock held elsewhere, but the folder is not queued again and again.
TEST_F(ProcessingQueueTest, AFolderGoneWhileQueuedLeavesTheQueue) {
    const auto gone = session("gone"), linked = session("linked"), next = session("next");
    start();
    queue().pause();
    for (const auto& dir : {gone, linked, next})
        queue().enqueue(dir);
    fs::remove_all(gone);
    fs::rename(linked, elsewhere_ / "moved");
    fs::create_directory_symlink(elsewhere_ / "moved", linked);
    queue().resume();
    for (const std::string name : {"gone", "linked"}) {
        for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
            ASSERT_TRUE(lock_.waitForAttempts(name, attempt)) << name;
            clock_.advance(1s);
        }
    }
    ASSERT_TRUE(services_.waitForEnd("summary:next"));
    ASSERT_TRUE(waitForForcedPushes(3));
    EXPECT_TRUE(pending().empty());
    EXPECT_TRUE(running().empty());
    EXPECT_EQ(lock_.attempts("gone").size(), 3u);
    EXPECT_EQ(lock_.attempts("linked").size(), 3u);
    EXPECT_FALSE(fs::exists(elsewhere_ / "moved" / "session.lock"));
    EXPECT_TRUE(log_.contains("session folder is gone, not queued again: gone"));
}

TEST_F(ProcessingQueueTest, ScansRetryAFailedStepAfterTheWaitAndNeverAtTheThirdFailure) {
    const auto failed = [](std::int64_t count, std::chrono::seconds ago, const platform::Clock& clock) {
        return [=, &clock](SessionMetadata& m) {
            m.steps = {kDone, kDone, kDone};
            m.steps.summary = {StepStatus::failed,
                               {},
                               std::chrono::floor<std::chrono::seconds>(clock.wallNow()) - ago,
                               "boom",
                               count};
        };
    };
    session("due-now", failed(2, 300s, clock_), base_);
    session("due-later", failed(2, 200s, clock_), base_);
    session("third-failure", failed(3, 100000s, clock_), base_);
    session(
        "diarization-failed",
        [](SessionMetadata& m) {
            m.steps = {kDone, {StepStatus::failed, {}, {}, "no speakers", 1}, kDone};
        },
        base_);
    const auto names = [this] {
        std::set<std::string> out;
        for (const auto& dir : pending())
            out.insert(dir.filename().string());
        return out;
    };
    queue().pause();
    start();
    EXPECT_EQ(names(), (std::set<std::string>{"due-now"}));

    clock_.advance(179s);
    sync();
    EXPECT_EQ(names(), (std::set<std::string>{"due-now"}));
    clock_.advance(1s); // the periodic scan: "due-later" failed 380 s ago
    sync();
    EXPECT_EQ(names(), (std::set<std::string>{"due-now", "due-later"}));
    clock_.advance(100000s);
    sync();
    EXPECT_EQ(names(), (std::set<std::string>{"due-now", "due-later"}));
}

// A transcription that keeps failing leaves the later steps pending; they must not bring the
// session back at every periodic scan. It runs three times in all, each retry after the wait.
TEST_F(ProcessingQueueTest, AFailingTranscriptionRunsExactlyTheAllowedNumberOfTimes) {
    services_.script("transcribe:failing", {false, true, "model missing", std::nullopt});
    const fs::path dir = session("failing", {}, base_);
    const std::string key = "transcribe:failing";
    // A run a scan starts is on the running list from that scan until it has ended.
    const auto settled = [this] { return testing::eventually([this] { return running().empty(); }); };
    start();
    ASSERT_TRUE(settled());
    ASSERT_EQ(services_.calls(key), 1);
    std::vector<int> runsAt; // minutes after start at which a scan started a run
    for (int seconds = 180; seconds <= 3600; seconds += 180) {
        const int before = services_.calls(key);
        clock_.advance(180s);
        sync();
        ASSERT_TRUE(settled());
        if (services_.calls(key) > before)
            runsAt.push_back(seconds / 60);
    }
    EXPECT_EQ(runsAt, (std::vector<int>{6, 12})) << "the first scan at least 300 s after each failure";
    const StepState transcription = testing::readSession(dir).steps.transcription;
    EXPECT_EQ(transcription.status, StepStatus::failed);
    EXPECT_EQ(transcription.retryCount, 3);
}

// A summary model that is not on this computer stays missing until the user acts: the failure is
// told when the run ends, and no scan runs the step again until the user's retry.
TEST_F(ProcessingQueueTest, AFailureARetryCannotMendIsToldAtOnceAndNotRetried) {
    services_.script(
        "summary:no-model",
        {.error = "The summary model is not on this computer.", .diarizationFailure = {}, .lasting = true});
    const fs::path dir = session("no-model", {}, base_);
    const auto settled = [this] { return testing::eventually([this] { return running().empty(); }); };
    start();
    ASSERT_TRUE(settled());
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(notified_, (std::vector<std::string>{"no-model"}));
    }
    const StepState summary = testing::readSession(dir).steps.summary;
    EXPECT_EQ(summary.status, StepStatus::failed);
    EXPECT_TRUE(summary.waitsForUser);
    for (int scan = 0; scan < 20; ++scan) {
        clock_.advance(180s);
        sync();
        ASSERT_TRUE(settled());
    }
    EXPECT_EQ(services_.calls("summary:no-model"), 1);
    EXPECT_EQ(services_.calls("transcribe:no-model"), 1);

    services_.script("summary:no-model", {});
    queue().retryFailed(dir).get();
    ASSERT_TRUE(services_.waitForEnd("summary:no-model", 2)) << "the user's retry runs it";
}

TEST_F(ProcessingQueueTest, StartUpRepairsWhatAVanishedProcessLeftAndWaitsForTheUptime) {
    const auto transcribing = [](SessionMetadata& m) { m.steps.transcription.status = StepStatus::running; };
    const auto stale = session("stale", transcribing, base_);
    platform::writeFileAtomically(
        SessionLock::fileIn(stale),
        R"({"acquiredAt":"2024-01-01T00:00:00Z","pid":2147483647,"step":"transcription"})");
    const auto live = session("live", transcribing, base_);
    ASSERT_TRUE(SessionLock::acquire(live, "transcription", clock_));
    const auto hidden = session(".hidden", transcribing, base_);
    platform::writeFileAtomically(base_ / "notes.txt", "not a session");
    uptime_ = 30900ms;

    start();
    StepState resumed = StepState::fresh(StepStatus::pending);
    resumed.interruptedRuns = 1;
    EXPECT_EQ(testing::readSession(stale).steps.transcription, resumed);
    EXPECT_FALSE(fs::exists(SessionLock::fileIn(stale)));
    EXPECT_TRUE(log_.contains("orphaned running state reset on startup: stale"));
    EXPECT_EQ(testing::readSession(live).steps.transcription.status, StepStatus::running);
    EXPECT_TRUE(fs::exists(SessionLock::fileIn(live)));
    EXPECT_EQ(testing::readSession(hidden).steps.transcription.status, StepStatus::running);
    EXPECT_EQ(pending(), (std::vector<fs::path>{stale}));
    EXPECT_TRUE(log_.contains("startup delay 59s (uptime=30s) to allow GPU initialization"));

    clock_.advance(59s);
    sync();
    EXPECT_EQ(pending(), (std::vector<fs::path>{stale})) << "59.1 s to wait";
    clock_.advance(100ms);
    ASSERT_TRUE(services_.waitForEnd("summary:stale"));
}

// However many sessions the working folder holds, the start-up scan queues each of them once, in
// the listing's order; the one a drain starts is running, not lost.
TEST_F(ProcessingQueueTest, TheFirstScanQueuesEverySessionOfTheWorkingFolder) {
    SessionConfig config;
    config.summary.provider = "local";
    const std::string fresh = SessionMetadataStore::encode(SessionMetadata::initial(config, clock_));
    for (const int count : {1, 2, 65, 1000}) {
        queue_.reset();
        fs::remove_all(base_);
        for (int i = 0; i < count; ++i) {
            const std::string name = "S" + std::to_string(i);
            fs::create_directories(base_ / name);
            std::ofstream(SessionMetadataStore::fileIn(base_ / name)) << fresh; // no sync: a thousand of them
            services_.script("transcribe:" + name, {true, true, std::nullopt, std::nullopt});
        }
        const auto listed = platform::listDirectory(base_, platform::HiddenEntries::skip);
        for (const bool drains : {false, true}) {
            SCOPED_TRACE(std::to_string(count) +
                         (drains ? " sessions, one started" : " sessions, uptime short"));
            queue_.reset(); // a new launch; the held run of the last one is cancelled
            uptime_ = drains ? std::chrono::hours{1} : std::chrono::hours{0};
            start();
            std::vector<fs::path> queued = running();
            const auto waiting = pending();
            queued.insert(queued.end(), waiting.begin(), waiting.end());
            EXPECT_EQ(queued, listed);
            EXPECT_EQ(running().size(), drains ? 1u : 0u);
        }
    }
}

TEST_F(ProcessingQueueTest, ABurstOfFolderEventsGivesOneChangeScanThatLeavesStoppedSessionsAlone) {
    watcherDebounce_ = 150ms;
    session(
        "stopped", [](SessionMetadata& m) { m.manuallyStopped = true; }, base_);
    queue().pause();
    start();
    EXPECT_TRUE(pending().empty());

    // Three recordings' folders appear at once (made beside it, moved in whole).
    const fs::path staging = dir_ / "staging";
    for (const char* name : {"N1", "N2", "N3"})
        session(name, {}, staging);
    for (const char* name : {"N1", "N2", "N3"})
        fs::rename(staging / name, base_ / name);
    ASSERT_TRUE(testing::eventually([&] { return pending().size() >= 3; }));
    std::set<std::string> names;
    for (const auto& dir : pending())
        names.insert(dir.filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"N1", "N2", "N3"}));

    // A fourth folder later on: the scans run one after another, so once it is pending every scan
    // the burst caused has run, and only its own came since.
    session("N4", {}, staging);
    fs::rename(staging / "N4", base_ / "N4");
    ASSERT_TRUE(testing::eventually([&] { return pending().size() == 4; }));
    EXPECT_EQ(testing::countLogs(log_, "working folder changed, scanning"), 2);
}

// The list used to follow the saved folder only at the 180 s scan: folders added there or deleted
// from there now publish the snapshots as the working folder's changes do.
TEST_F(ProcessingQueueTest, ChangesInTheSavedFolderPublishTheSnapshots) {
    watcherDebounce_ = 150ms;
    const fs::path saved = dir_ / "Saved";
    fs::create_directories(saved);
    queue().pause();
    queue().start(base_, [saved] { return ResolvedDirectory{.url = saved}; }).get();
    const auto forced = [&] {
        std::lock_guard lock(mutex_);
        return forcedPushes_;
    };
    const int before = forced();

    const fs::path staging = dir_ / "staging";
    for (int i = 0; i < 100; ++i)
        session("S" + std::to_string(i), {}, staging);
    for (int i = 0; i < 100; ++i)
        fs::rename(staging / ("S" + std::to_string(i)), saved / ("S" + std::to_string(i)));
    ASSERT_TRUE(waitForForcedPushes(before + 1));
    EXPECT_TRUE(pending().empty()) << "saved sessions are listed, not processed";

    // Every push the additions caused has come once the one of the removal has.
    ASSERT_TRUE(testing::eventually([&] {
        const int now = forced();
        std::this_thread::sleep_for(400ms);
        return forced() == now;
    }));
    const int afterAdding = forced();
    fs::remove_all(saved / "S7");
    ASSERT_TRUE(waitForForcedPushes(afterAdding + 1));
}

TEST_F(ProcessingQueueTest, StopCancelsAndMarksTheSessionSoScansLeaveItUntilARetry) {
    const auto a = session("A", {}, base_), b = session("B", {}, base_);
    services_.script("transcribe:A", {true, true, std::nullopt, std::nullopt});
    fs::create_directories(a / "audio");
    platform::writeFileAtomically(a / "audio" / "mic_0000.WAV", "");
    platform::writeFileAtomically(a / "audio" / "notes.txt", "");
    fs::create_directories(a / "intermediate");
    queue().pause();
    start();
    queue().removePending(a);
    queue().removePending(b);
    queue().resume();
    queue().enqueue(a);
    queue().enqueue(b);
    ASSERT_TRUE(services_.waitForCalls("transcribe:A"));

    queue().stopProcessing(b).get();
    EXPECT_EQ(running(), (std::vector<fs::path>{a})) << "a pending session is not affected";
    queue().stopProcessing(a).get();
    const auto meta = testing::readSession(a);
    EXPECT_EQ(meta.steps.transcription, StepState::fresh(StepStatus::pending));
    EXPECT_TRUE(meta.manuallyStopped);
    EXPECT_TRUE(waitForForcedPushes(1));
    ASSERT_TRUE(services_.waitForEnd("summary:B")) << "the next session started";
    ASSERT_TRUE(testing::eventually([&] { return running().empty(); }));

    queue().refreshPendingSessions(ScanScope::regular).get();
    EXPECT_TRUE(pending().empty()) << "full scans leave the stopped session alone";

    queue().pause();
    queue().retryFailed(a).get();
    EXPECT_EQ(pending(), (std::vector<fs::path>{a}));
    EXPECT_FALSE(testing::readSession(a).manuallyStopped);
    EXPECT_FALSE(fs::exists(a / "intermediate"));
    EXPECT_EQ(clearedChunks_, (std::vector<fs::path>{a / "audio" / "mic_0000.WAV"}));
}

// The session list names each folder with the links on the way to it resolved, and the user's
// stop and close reach the queue by that name; the recorder and the scans name it under the working
// folder's path as given. A working folder reached through a link is still one set of folders.
TEST_F(ProcessingQueueTest, AWorkingFolderReachedThroughALinkKeepsTheListsNamesForItsSessions) {
    const fs::path linked = dir_ / "LinkedWorking";
    fs::create_directory_symlink(base_, linked);
    const auto a = session("A", {}, base_);
    session("R", {}, base_);
    services_.script("transcribe:A", {true, true, std::nullopt, std::nullopt});
    queue().pause();
    queue().start(linked).get();
    queue().setActiveRecordingFolder(linked / "R");
    EXPECT_TRUE(onQueue([&] { return queue_->isRecording(base_ / "R"); })) << "a close would move it";

    queue().resume();
    ASSERT_TRUE(services_.waitForCalls("transcribe:A"));
    EXPECT_EQ(running(), (std::vector<fs::path>{a})) << "the list would show it as not running";
    queue().stopProcessing(a).get();
    EXPECT_TRUE(testing::readSession(a).manuallyStopped);
}

// A recording whose "session.json" was never written, was lost or no longer decodes is recovered by
// a retry: it gets one from the settings, dated by its folder's name and timed by its longer track
// (a damaged chunk counts nothing), and is queued as a new session; a damaged file is kept beside
// it. Its other files stay as they were.
TEST_F(ProcessingQueueTest, ARetryRecoversARecordingWithoutUsableSessionMetadata) {
    const SessionMetadata whole = SessionMetadata::initial(SessionConfig{}, clock_);
    const std::string cut = SessionMetadataStore::encode(whole).substr(0, 700);
    const struct {
        const char* name;
        std::optional<std::string> stored;
    } cases[] = {{"missing", std::nullopt}, {"cut at 700 bytes", cut}, {"garbage", "garbage"}};
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = base_ / "2025-02-01T10-00-00Z";
        fs::remove_all(dir);
        fs::create_directories(dir / "audio");
        for (const char* chunk : {"mic_0000.wav", "mic_0001.wav", "sys_0000.wav"})
            testing::ToneFiles::write(dir / "audio" / chunk, 16000, 1, {{10, 0, 0}});
        platform::writeFileAtomically(dir / "audio" / "mic_0002.wav", "RIFF");
        platform::writeFileAtomically(dir / "summary.md", "# kept");
        if (c.stored)
            platform::writeFileAtomically(dir / "session.json", *c.stored);
        queue().pause().get();
        queue().retryFailed(dir).get();
        EXPECT_EQ(pending(), (std::vector<fs::path>{dir}));
        const auto meta = testing::readSession(dir);
        EXPECT_EQ(meta.createdAt,
                  std::chrono::sys_days{std::chrono::year{2025} / 2 / 1} + std::chrono::hours{10});
        EXPECT_EQ(meta.steps.transcription.status, StepStatus::pending);
        EXPECT_EQ(meta.recordingDuration, 20.0);
        EXPECT_EQ(platform::readFile(dir / "summary.md"), "# kept");
        if (c.stored) {
            EXPECT_EQ(platform::readFile(dir / "session.json.unreadable"), *c.stored);
        }
        queue().removePending(dir).get();
    }
}

// A run let go while it waits for a lock held elsewhere gives up at once; that must neither add a
// second pending entry (pause already put it back) nor start a stopped session again.
TEST_F(ProcessingQueueTest, ARunLetGoDuringItsLockWaitIsNotQueuedAgain) {
    const auto a = session("A");
    ASSERT_TRUE(SessionLock::acquire(a, "elsewhere", clock_));
    start();
    queue().enqueue(a);
    ASSERT_TRUE(lock_.waitForAttempts("A", 1));
    queue().pause().get();
    ASSERT_TRUE(waitForForcedPushes(1)) << "the cancelled run has ended";
    EXPECT_EQ(pending(), (std::vector<fs::path>{a}));

    queue().resume().get();
    ASSERT_TRUE(lock_.waitForAttempts("A", 2));
    queue().stopProcessing(a).get();
    EXPECT_TRUE(testing::readSession(a).manuallyStopped);
    EXPECT_TRUE(running().empty());
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(lock_.attempts("A").size(), 2u);
}

TEST_F(ProcessingQueueTest, RetriesLeaveRunningSessionsAloneAndNightlySessionsToTheNightlyRun) {
    const auto running = session("running"),
               nightly = session("nightly", [](SessionMetadata&m) {
                   m.config.system.nightlyBatch = true;
                   m.steps.transcription = {StepStatus::failed, {}, {}, "boom", 3};
               });
    services_.script("transcribe:running", {true, true, std::nullopt, std::nullopt});
    start();
    queue().enqueue(running);
    ASSERT_TRUE(services_.waitForCalls("transcribe:running"));
    const std::string before = platform::readFile(running / "session.json");
    queue().retryFailed(running);
    queue().retrySummaryOnly(running).get();
    EXPECT_EQ(platform::readFile(running / "session.json"), before);

    queue().enqueue(nightly).get();
    EXPECT_TRUE(pending().empty()) << "left to the nightly batch";
    queue().retryFailed(nightly).get();
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(testing::readSession(nightly).steps.transcription, StepState::fresh(StepStatus::pending));
    EXPECT_TRUE(log_.contains("retry deferred until nightly batch: nightly"));
}

TEST_F(ProcessingQueueTest, SnapshotRequestsCloserThanTheDebounceGiveOnePublication) {
    start();
    clock_.advance(1s);
    sync();
    const auto pushes = [this] {
        std::lock_guard lock(mutex_);
        return pushes_;
    };
    const int before = pushes();
    queue().removePending(elsewhere_ / "x").get();
    clock_.advance(100ms);
    queue().removePending(elsewhere_ / "y").get();
    clock_.advance(299ms);
    sync();
    EXPECT_EQ(pushes(), before);
    clock_.advance(1ms);
    sync();
    EXPECT_EQ(pushes(), before + 1);
}

TEST_F(ProcessingQueueTest, SavingPowerOrRunningHotMovesProcessingToTheBackgroundClass) {
    const struct {
        bool lowPower;
        platform::ThermalState thermal;
        bool background;
    } cases[] = {
        {false, platform::ThermalState::nominal, false}, {false, platform::ThermalState::fair, false},
        {false, platform::ThermalState::serious, true},  {false, platform::ThermalState::critical, true},
        {true, platform::ThermalState::nominal, true},
    };
    start();
    int n = 0;
    for (const auto& c : cases) {
        power_.lowPower = c.lowPower;
        power_.thermal = c.thermal;
        const int utility = utility_.posted, background = background_.posted;
        const std::string name = "P" + std::to_string(n++);
        queue().enqueue(session(name));
        ASSERT_TRUE(services_.waitForEnd("summary:" + name));
        EXPECT_EQ(background_.posted - background, c.background ? 1 : 0) << name;
        EXPECT_EQ(utility_.posted - utility, c.background ? 0 : 1) << name;
    }
}

} // namespace
} // namespace velnote
