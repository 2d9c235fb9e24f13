#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/settings/SettingsStore.h"
#include "processing/sessions/SessionListController.h"
#include "processing/support/QueueTestSupport.h"
#include "session/folder/SessionLock.h"
#include "session/folder/SessionMetadataStore.h"
#include "support/TempDir.h"
#include "ui/monitor/core/SessionMonitorServices.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace velnote {
namespace {
namespace fs = std::filesystem;

// The monitor's services over a real queue and controller, as the shell assembles them: each
// completion comes back on the main thread, after the work it waited for.
class QueueSessionMonitorServicesTest : public ::testing::Test {
  protected:
    // The queue's tasks run on `tasks` when given, else on a pool of the test's own.
    explicit QueueSessionMonitorServicesTest(platform::ThreadPool* tasks = nullptr) {
        fs::create_directories(base_);
        fs::create_directories(saved_);
        queue_ = std::make_unique<ProcessingQueue>(testing::fakeQueueDependencies(
            timers_, power_, tasks ? *tasks : pool_, main(), appState_, services_, lock_));
        SessionListController::Dependencies p;
        p.clock = &clock_;
        p.mainDispatcher = &main();
        p.publishSnapshots = [this](std::vector<SessionStatusSnapshot> list) {
            published_.push_back(std::move(list));
        };
        controller_ = std::make_unique<SessionListController>(*queue_, std::move(p));
        controller_->install().get();
        monitor_ = std::make_unique<QueueSessionMonitorServices>(
            *queue_, [this]() -> SessionListController& { return *controller_; });
        queue_->start(base_, [this] { return ResolvedDirectory{.url = saved_}; }).get();
    }
    ~QueueSessionMonitorServicesTest() override {
        services_.releaseAll();
        queue_.reset();
    }

    static platform::MainDispatcher& main() { return platform::MainDispatcher::shared(); }
    bool runUntil(const bool& flag) {
        return main().runUntil([&] { return flag; }, testing::kWaitLimit);
    }

    testing::TempDir dir_;
    fs::path base_ = dir_ / "WorkingSessions";
    fs::path saved_ = dir_ / "Saved";
    platform::ManualClock clock_;
    platform::TimerScheduler timers_{clock_};
    platform::SettingsStore settings_{dir_ / "settings.json"};
    platform::ThreadPool pool_{4};
    AppState appState_{AppState::Dependencies{
        .settings = &settings_, .clock = &clock_, .mainDispatcher = &main(), .metadataExecutor = &pool_}};
    testing::FakePowerStatus power_;
    testing::FakeSessionServices services_;
    testing::RecordingLock lock_{clock_};
    std::vector<std::vector<SessionStatusSnapshot>> published_;
    std::unique_ptr<ProcessingQueue> queue_;
    std::unique_ptr<SessionListController> controller_;
    std::unique_ptr<QueueSessionMonitorServices> monitor_;
};

TEST_F(QueueSessionMonitorServicesTest, RefreshOpenAndDeleteReportOnTheMainThread) {
    const fs::path savedSession = saved_ / "2025-01-30T08-00-00Z";
    testing::makeSession(savedSession, clock_);

    bool refreshed = false;
    monitor_->pushSnapshots([&] {
        EXPECT_TRUE(main().isMainThread());
        refreshed = true;
    });
    ASSERT_TRUE(runUntil(refreshed));
    ASSERT_FALSE(published_.empty()); // published before the completion ran
    EXPECT_EQ(published_.back().at(0).dirName, "2025-01-30T08-00-00Z");

    std::optional<std::optional<std::string>> opened;
    monitor_->openSavedSession(saved_ / "missing",
                               [&](std::optional<std::string> failure) { opened = failure; });
    ASSERT_TRUE(main().runUntil([&] { return opened.has_value(); }, testing::kWaitLimit));
    EXPECT_EQ(*opened, "Session not found.");

    // A live lock refuses the delete, and the completion says so.
    testing::makeSession(base_ / "locked", clock_);
    ASSERT_TRUE(SessionLock::acquire(base_ / "locked", "transcription", clock_)); // held by this process
    std::optional<std::optional<std::string>> blocked;
    monitor_->deleteSession(base_ / "locked", [&](std::optional<std::string> failure) { blocked = failure; });
    ASSERT_TRUE(main().runUntil([&] { return blocked.has_value(); }, testing::kWaitLimit));
    ASSERT_TRUE(*blocked);
    EXPECT_NE((*blocked)->find("not deleted"), std::string::npos);
    EXPECT_TRUE(fs::exists(base_ / "locked" / "session.json"));

    std::optional<std::optional<std::string>> deleted;
    monitor_->deleteSession(savedSession, [&](std::optional<std::string> failure) { deleted = failure; });
    ASSERT_TRUE(main().runUntil([&] { return deleted.has_value(); }, testing::kWaitLimit));
    EXPECT_FALSE(deleted->has_value());
    EXPECT_FALSE(fs::exists(savedSession));
}

TEST_F(QueueSessionMonitorServicesTest, RemoveDropsTheFolderFromThePendingListAndItStaysOut) {
    queue_->pause().get(); // nothing starts, so the folder stays pending
    const fs::path session = base_ / "2025-01-31T09-15-00Z";
    testing::makeSession(session, clock_);
    queue_->enqueue(session).get();
    ASSERT_EQ(queue_->executor().submit([this] { return queue_->pendingDirs().size(); }).get(), 1u);

    bool removed = false;
    monitor_->removePending(session, [&] { removed = true; });
    ASSERT_TRUE(runUntil(removed));
    EXPECT_TRUE(queue_->executor().submit([this] { return queue_->pendingDirs().empty(); }).get());
    // Marked stopped by the user: the next scan of the working folder does not queue it again.
    EXPECT_TRUE(SessionMetadataStore::read(session).manuallyStopped);
    queue_->executor().submit([this] { queue_->scanForPending(base_, ScanScope::regular); }).get();
    EXPECT_TRUE(queue_->executor().submit([this] { return queue_->pendingDirs().empty(); }).get());
}

// The application's pool runs both the queue's tasks and everything else; the monitor must not
// wait on it for work that needs it. Every worker but one is taken, as on a two-processor machine
// with one long job running.
class SessionMonitorOnTheSharedPoolTest : public QueueSessionMonitorServicesTest {
  protected:
    SessionMonitorOnTheSharedPoolTest() : QueueSessionMonitorServicesTest(&platform::ThreadPool::shared()) {}
    ~SessionMonitorOnTheSharedPoolTest() override { freeWorkers(pool().threadCount()); }

    static platform::ThreadPool& pool() { return platform::ThreadPool::shared(); }

    void takeEveryWorker() {
        const std::size_t workers = pool().threadCount();
        for (std::size_t i = 0; i < workers; ++i) {
            pool().post([gate = gate_] {
                std::unique_lock lock(gate->mutex);
                ++gate->busy;
                gate->changed.notify_all();
                gate->changed.wait(lock, [&] { return gate->free > 0; });
                --gate->free;
            });
        }
        std::unique_lock lock(gate_->mutex);
        ASSERT_TRUE(
            gate_->changed.wait_for(lock, testing::kWaitLimit, [&] { return gate_->busy == workers; }));
    }
    void freeWorkers(std::size_t count) {
        std::lock_guard lock(gate_->mutex);
        gate_->free += count;
        gate_->changed.notify_all();
    }

    // Shared with the jobs holding the workers, which may still wake after the test is gone.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t busy = 0;
        std::size_t free = 0;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(SessionMonitorOnTheSharedPoolTest, StoppingASessionWhoseTaskWaitsForAWorkerEnds) {
    power_.lowPower = true; // the task goes behind any utility job
    takeEveryWorker();
    const fs::path session = base_ / "2025-02-01T10-00-00Z";
    testing::makeSession(session, clock_);
    queue_->enqueue(session).get();
    ASSERT_EQ(queue_->executor().submit([this] { return queue_->runningDirs().size(); }).get(), 1u);

    bool stopped = false;
    monitor_->stopProcessing(session, [&] { stopped = true; });
    freeWorkers(1);
    EXPECT_TRUE(runUntil(stopped));
    EXPECT_TRUE(SessionMetadataStore::read(session).manuallyStopped);
}

} // namespace
} // namespace velnote
