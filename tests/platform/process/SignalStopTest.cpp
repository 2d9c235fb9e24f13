#include "platform/process/SignalStop.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace velnote::platform {
namespace {

// In a child: a signal sent to the whole process requests the stop and leaves the child running
// until its clean-up is done (it writes a byte on `cleanedUp`); then it ends by the signal.
void stopBySignalAndEnd(int signal, int cleanedUp) {
    SignalStop signals;
    ::kill(::getpid(), signal);
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait(lock, signals.token(), [] { return false; });
    (void)!::write(cleanedUp, "x", 1);
    signals.endAsSignalled();
    ::_exit(0);
}

TEST(SignalStopTest, ASignalStopsTheWorkThenEndsTheProcessAsThatSignal) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        int cleanedUp[2];
        ASSERT_EQ(::pipe(cleanedUp), 0);
        const pid_t child = ::fork();
        if (child == 0)
            stopBySignalAndEnd(signal, cleanedUp[1]);
        ::close(cleanedUp[1]);
        char byte = 0;
        EXPECT_EQ(::read(cleanedUp[0], &byte, 1), 1);
        ::close(cleanedUp[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
    }
}

TEST(SignalStopTest, WithoutASignalTheProcessGoesOn) {
    const pid_t child = ::fork();
    if (child == 0) {
        {
            SignalStop signals;
            signals.endAsSignalled();
            if (signals.token().stop_requested())
                ::_exit(1);
        }
        // The signals reach the process again once it is gone.
        ::kill(::getpid(), SIGTERM);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

} // namespace
} // namespace velnote::platform
