#include "platform/ml/GgmlSupport.h"

#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace velnote::platform::ml {
namespace {

constexpr const char* kReport = "VELNOTE_TEST_POLICY_REPORT";

void write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A child process calls startWithPassiveWorkers with the environment's policy `policy` (none when
// null); the program it starts again runs this test alone, which then only reports the policy it
// started with. Returns what was reported: the new start's policy, or "returned".
std::string reportFromChild(const char* policy, const std::string& report) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (policy)
            ::setenv("OMP_WAIT_POLICY", policy, 1);
        else
            ::unsetenv("OMP_WAIT_POLICY");
        ::setenv(kReport, report.c_str(), 1);
        std::string program = "platform_ml_unit_tests";
        std::string filter =
            "--gtest_filter=GgmlSupportTest.StartsAgainWithPassiveWorkersUnlessTheUserChose*";
        char* argv[] = {program.data(), filter.data(), nullptr};
        startWithPassiveWorkers(argv);
        write(report, "returned");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::stringstream text;
    text << std::ifstream(report).rdbuf();
    return text.str();
}

TEST(GgmlSupportTest, StartsAgainWithPassiveWorkersUnlessTheUserChose) {
    if (const char* report = std::getenv(kReport)) { // the program started again
        const char* policy = std::getenv("OMP_WAIT_POLICY");
        write(report, policy ? policy : "unset");
        return;
    }
    testing::TempDir dir;
    EXPECT_EQ(reportFromChild(nullptr, (dir.path() / "unset").string()), "passive");
    EXPECT_EQ(reportFromChild("active", (dir.path() / "active").string()), "returned");
}

} // namespace
} // namespace velnote::platform::ml
