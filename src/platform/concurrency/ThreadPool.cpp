#include "platform/concurrency/ThreadPool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace velnote::platform {

namespace {

constexpr std::size_t minimumThreads = 2;

std::size_t resolvedThreadCount(std::size_t requested) {
    return std::max(requested == 0 ? std::size_t{std::thread::hardware_concurrency()} : requested,
                    minimumThreads);
}

} // namespace

ThreadPool::ThreadPool(std::size_t threadCount, std::chrono::milliseconds idleLifetime)
    : threadCount_(resolvedThreadCount(threadCount)), idleLifetime_(idleLifetime) {}

ThreadPool::~ThreadPool() {
    std::deque<Job> dropped;
    std::deque<Job> droppedBackground;
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(utility_);
        droppedBackground.swap(background_);
        workers.swap(workers_);
        if (retired_.joinable())
            workers.push_back(std::move(retired_));
    }
    wake_.notify_all();
    for (auto& worker : workers) {
        worker.join();
    }
    // The dropped jobs die here, outside the lock: their captures may post elsewhere.
}

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool;
    return pool;
}

void ThreadPool::post(Job job) {
    post(std::move(job), Priority::utility);
}

void ThreadPool::post(Job job, Priority priority) {
    Job dropped; // posted by a job still running as the pool goes; dies outside the lock
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            dropped = std::move(job);
            return;
        }
        // The worker first: a job refused for want of one is not left queued behind the refusal.
        if (utility_.size() + background_.size() + 1 > idle_ && workers_.size() < threadCount_)
            startWorker();
        (priority == Priority::utility ? utility_ : background_).push_back(std::move(job));
    }
    // notify_all: a worker woken for a background job it may not take must not swallow the wake-up.
    wake_.notify_all();
}

// When the system has no thread to give, the job waits for a worker there is; with none, it is
// refused (std::system_error) and the next job tries again.
void ThreadPool::startWorker() {
    try {
        workers_.emplace_back([this] { runWorker(); });
    } catch (const std::system_error&) {
        if (workers_.empty())
            throw;
    }
}

Executor& ThreadPool::executor(Priority priority) {
    return priority == Priority::utility ? static_cast<Executor&>(utilityExecutor_) : backgroundExecutor_;
}

bool ThreadPool::canTakeBackground() const {
    return !background_.empty() && backgroundRunning_ + 1 < threadCount_;
}

void ThreadPool::runWorker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const bool woken = wake_.wait_for(
            lock, idleLifetime_, [this] { return stopping_ || !utility_.empty() || canTakeBackground(); });
        --idle_;
        if (stopping_) {
            return;
        }
        if (!woken) {
            retire(lock);
            return;
        }
        Job job;
        bool isBackground = false;
        if (!utility_.empty()) {
            job = std::move(utility_.front());
            utility_.pop_front();
        } else {
            job = std::move(background_.front());
            background_.pop_front();
            isBackground = true;
            ++backgroundRunning_;
        }
        lock.unlock();
        runJob(job);
        job = nullptr;
        lock.lock();
        if (isBackground) {
            --backgroundRunning_;
            wake_.notify_all();
        }
    }
}

// Leaves the workers as the one that ended last, and joins the one before it outside the lock.
void ThreadPool::retire(std::unique_lock<std::mutex>& lock) {
    const auto self = std::find_if(workers_.begin(), workers_.end(), [](const std::thread& worker) {
        return worker.get_id() == std::this_thread::get_id();
    });
    std::thread previous = std::exchange(retired_, std::move(*self));
    workers_.erase(self);
    lock.unlock();
    if (previous.joinable()) {
        previous.join();
    }
}

} // namespace velnote::platform
