#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velnote::testing {

// Holds each call that passes through hold() until released, as a service waiting for its unlock
// prompt, or not answering, holds its caller. Bounded, so that a caller waiting for it fails its
// test rather than hangs it; once one call has waited that long, the others pass at once.
class HeldCalls {
  public:
    // Unless `stalled`, the calls pass until stall().
    explicit HeldCalls(bool stalled = true) : released_(!stalled) {}

    void hold() {
        std::unique_lock lock(mutex_);
        ++holding_;
        ++held_;
        answered_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
        released_ = true;
        --holding_;
    }

    bool holdsACall() {
        std::lock_guard lock(mutex_);
        return holding_ > 0;
    }
    // How many calls have come so far.
    int held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        answered_.notify_all();
    }
    // The calls from now on are held again.
    void stall() {
        std::lock_guard lock(mutex_);
        released_ = false;
    }

  private:
    std::mutex mutex_;
    std::condition_variable answered_;
    int holding_ = 0;
    int held_ = 0;
    bool released_;
};

} // namespace velnote::testing
