#include "platform/process/SignalStop.h"

#include <cerrno>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

namespace velnote::platform {

SignalStop::SignalStop() {
    sigemptyset(&signals_);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&signals_, signal);
    ::pthread_sigmask(SIG_BLOCK, &signals_, &previousMask_);
    watcher_ = std::thread([this] { watch(); });
}

SignalStop::~SignalStop() {
    stopWatching();
}

void SignalStop::watch() {
    for (;;) {
        siginfo_t info{};
        const int signal = ::sigwaitinfo(&signals_, &info);
        if (signal < 0)
            continue; // EINTR
        if (closing_ && info.si_pid == ::getpid())
            return; // stopWatching's
        if (received_.exchange(signal) != 0)
            std::_Exit(128 + signal); // asked twice: the user will not wait for the clean-up
        source_.request_stop();
    }
}

void SignalStop::stopWatching() {
    if (!watcher_.joinable())
        return;
    closing_ = true;
    ::pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void SignalStop::endAsSignalled() {
    stopWatching();
    const int signal = received_.load();
    if (signal == 0)
        return;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal); // where the caller's mask holds it back
}

} // namespace velnote::platform
