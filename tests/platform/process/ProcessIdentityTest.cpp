#include "platform/process/ProcessIdentity.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velnote::platform {
namespace {

TEST(ProcessIdentityTest, TellsThisProgramAndWhenAProcessStarted) {
    const testing::ChildProcess other({"sleep", "30"});
    EXPECT_TRUE(runsThisProgram(::getpid()));
    EXPECT_FALSE(runsThisProgram(other.pid()));
    EXPECT_FALSE(runsThisProgram(1));

    const auto ours = processStartTime(::getpid());
    const auto theirs = processStartTime(other.pid());
    ASSERT_TRUE(ours && theirs);
    EXPECT_GE(*theirs, *ours) << "started after this test program";
    EXPECT_EQ(processStartTime(::getpid()), ours);

    const pid_t gone = testing::exitedProcessId();
    EXPECT_FALSE(runsThisProgram(gone));
    EXPECT_FALSE(processStartTime(gone));
    EXPECT_FALSE(processStartTime(0));
    EXPECT_FALSE(processStartTime(-1));
}

} // namespace
} // namespace velnote::platform
