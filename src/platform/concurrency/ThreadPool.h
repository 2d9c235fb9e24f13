#pragma once

#include "platform/concurrency/Executor.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace velnote::platform {

enum class Priority {
    utility,    // work the user is waiting for, sooner or later
    background, // work nobody waits for; yields to utility work
};

// Up to a fixed number of worker threads shared by the process for utility and background work.
// A worker starts when a job finds none free and ends once it has waited `idleLifetime` for work,
// so an idle application holds none of them, nor their stacks and the scratch they kept.
//
// Scheduling is strict and simple: a free worker always takes the oldest utility job first, and
// takes a background job only when no utility job waits. Background jobs also never occupy more
// than threadCount() - 1 workers, so one worker is always left for utility work that arrives
// while long background jobs run.
class ThreadPool final : public Executor {
  public:
    static constexpr std::chrono::seconds kIdleLifetime{30};

    // threadCount 0 = std::thread::hardware_concurrency(); at least 2 in every case.
    explicit ThreadPool(std::size_t threadCount = 0, std::chrono::milliseconds idleLifetime = kIdleLifetime);
    // Discards the jobs that have not started (their futures report broken_promise), and those
    // the running ones post meanwhile, waits for the running ones, joins the workers.
    ~ThreadPool() override;

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The process-wide pool, created on first use.
    static ThreadPool& shared();

    // Queues at utility priority. When no thread can be started, the job waits for a worker
    // there is; with none, it is dropped and std::system_error is thrown.
    void post(Job job) override;
    void post(Job job, Priority priority);

    // An executor that posts to this pool at `priority` (for submit() and startTask()).
    Executor& executor(Priority priority);

    // The most workers it runs at once.
    std::size_t threadCount() const { return threadCount_; }

  private:
    class PriorityExecutor final : public Executor {
      public:
        PriorityExecutor(ThreadPool& pool, Priority priority) : pool_(pool), priority_(priority) {}
        void post(Job job) override { pool_.post(std::move(job), priority_); }

      private:
        ThreadPool& pool_;
        Priority priority_;
    };

    void startWorker(); // under mutex_
    void runWorker();
    bool canTakeBackground() const;
    void retire(std::unique_lock<std::mutex>& lock);

    const std::size_t threadCount_;
    const std::chrono::milliseconds idleLifetime_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> utility_;
    std::deque<Job> background_;
    std::size_t backgroundRunning_ = 0;
    bool stopping_ = false;
    std::size_t idle_ = 0; // workers waiting for a job
    PriorityExecutor utilityExecutor_{*this, Priority::utility};
    PriorityExecutor backgroundExecutor_{*this, Priority::background};
    std::vector<std::thread> workers_;
    // The worker that ended last, joined by the next one to end (or by the destructor): a thread
    // cannot join itself, and each one left unjoined keeps its stack.
    std::thread retired_;
};

} // namespace velnote::platform
