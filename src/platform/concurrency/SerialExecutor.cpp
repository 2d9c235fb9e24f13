#include "platform/concurrency/SerialExecutor.h"

#include <cassert>

namespace velnote::platform {

SerialExecutor::SerialExecutor(std::chrono::milliseconds idleLifetime) : idleLifetime_(idleLifetime) {}

SerialExecutor::~SerialExecutor() {
    assert(!isCurrent());
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        thread = std::move(thread_);
    }
    wake_.notify_one();
    if (thread.joinable())
        thread.join();
}

void SerialExecutor::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        // The thread first: when the system has none to give, the job is refused and nothing
        // is left claiming a thread that never came.
        if (!running_) {
            thread_ = std::thread([this] { runLoop(); });
            running_ = true;
        }
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

bool SerialExecutor::isCurrent() const {
    return std::this_thread::get_id() == threadId_.load();
}

void SerialExecutor::runLoop() {
    threadId_ = std::this_thread::get_id();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, idleLifetime_, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                // Left while the lock is held: a job posted from now on starts the next thread.
                running_ = false;
                threadId_ = std::thread::id();
                // Nobody waits for a thread that left idle: it touches nothing of ours from here
                // on, and an executor that outlives every job (a shared one, idle at the
                // process's end) must not leave a finished thread behind unjoined. The
                // destructor has taken the thread to join it when it is no longer ours.
                if (thread_.get_id() == std::this_thread::get_id())
                    thread_.detach();
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        runJob(job);
    }
}

} // namespace velnote::platform
