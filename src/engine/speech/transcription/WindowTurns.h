#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vocalith {

// The windows an engine transcribes at once, counted across all of its calls: two calls that may
// each run a batch of windows still run no more together than the larger batch allows, so a call
// can start while another finishes without doubling the decoder's caches.
class WindowTurns {
  public:
    // Waits until fewer than `limit` windows run, then counts one more; false, counting nothing,
    // when `stop` comes first.
    bool enter(int limit, const std::stop_token& stop);
    // Waits until fewer than `limit` run and no caller waits in enter, then counts one more: a turn
    // taken on the side never holds up a window. False, counting nothing, when `stop` comes first.
    bool enterWhenFree(int limit, const std::stop_token& stop);
    void leave();
    // Callers waiting in enter now.
    int waiting() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable_any freed_;
    int running_ = 0;
    int waiting_ = 0;
};

} // namespace vocalith
