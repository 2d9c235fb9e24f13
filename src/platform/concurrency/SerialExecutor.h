#pragma once

#include "platform/concurrency/Executor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace velnote::platform {

// Runs jobs one at a time, in the order they were posted, on a thread of its own. An actor owns
// one and touches its state only from jobs on it.
//
// The thread starts with the first job and ends once it has waited `idleLifetime` for the next;
// the next job starts one again. An idle application so keeps neither the threads of its many
// actors nor what each kept: its stack, and the small blocks the allocator caches per thread,
// which keep whole pages of memory in use after a session has freed everything around them.
// Jobs therefore keep nothing in thread-local state from one to the next.
class SerialExecutor final : public Executor {
  public:
    static constexpr std::chrono::seconds kIdleLifetime{30};

    explicit SerialExecutor(std::chrono::milliseconds idleLifetime = kIdleLifetime);
    // Drains: runs every job still queued, including jobs those jobs post, then joins the thread.
    // A job that keeps re-posting itself therefore keeps the destructor waiting. Must not be
    // called from a job of this executor.
    ~SerialExecutor() override;

    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // Throws std::system_error, and drops the job, when no thread can be started for it; the
    // next job tries again.
    void post(Job job) override;

    // True when the caller runs on this executor's thread (to assert isolation).
    bool isCurrent() const;

  private:
    void runLoop();

    const std::chrono::milliseconds idleLifetime_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    // Whether a thread runs the loop; one that has left it idle has detached itself.
    bool running_ = false;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_;
};

} // namespace velnote::platform
