#pragma once

#include <atomic>
#include <csignal>
#include <stop_token>
#include <thread>

namespace velnote::platform {

// For a command-line program with work to undo when it is stopped: SIGINT, SIGTERM and SIGHUP
// (Ctrl+C, kill, a closed terminal) request a stop of `token()` instead of ending the process at
// once; once the work has stopped and cleaned up after itself, `endAsSignalled()` ends the process
// by that signal, as a shell expects. A second signal ends the process at once. Made first in
// `main`, before any other thread starts: the threads started after it keep the signals blocked.
class SignalStop {
  public:
    SignalStop();
    ~SignalStop();
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    std::stop_token token() const { return source_.get_token(); }

    // Ends the process by the signal that requested the stop; returns when none came.
    void endAsSignalled();

  private:
    void watch();
    void stopWatching();

    sigset_t signals_{};
    sigset_t previousMask_{};
    std::stop_source source_;
    std::atomic<int> received_{0};
    std::atomic<bool> closing_{false};
    std::thread watcher_; // last: starts once the rest is in place
};

} // namespace velnote::platform
