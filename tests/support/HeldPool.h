#pragma once

#include "platform/concurrency/ThreadPool.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace velnote::testing {

// Holds workers of the shared pool (all of them unless told otherwise) until released, as other
// work on a loaded machine does, so that whatever is posted meanwhile waits for a free one. Made
// once they all are held; when it goes, lets them go and waits until they have left it.
class HeldPool {
  public:
    explicit HeldPool(std::size_t workers = platform::ThreadPool::shared().threadCount()) {
        for (std::size_t i = 0; i < workers; ++i) {
            platform::ThreadPool::shared().post([this] {
                std::unique_lock lock(mutex_);
                ++holding_;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
                --holding_;
                changed_.notify_all();
            });
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return holding_ == workers; });
    }
    ~HeldPool() {
        release();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return holding_ == 0; });
    }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t holding_ = 0;
    bool released_ = false;
};

} // namespace velnote::testing
