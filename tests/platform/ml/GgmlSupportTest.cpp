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

// A child process calls startWithShortSpinningWorkers with the environment's variable `name` set to
// `value` (neither OpenMP variable when null); the program it starts again runs this test alone,
// which then only reports the spin count it started with. Returns what was reported: the new
// start's spin count, or "returned".
std::string reportFromChild(const char* name, const char* value, const std::string& report) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::unsetenv("OMP_WAIT_POLICY");
        ::unsetenv("GOMP_SPINCOUNT");
        if (name)
            ::setenv(name, value, 1);
        ::setenv(kReport, report.c_str(), 1);
        std::string program = "platform_ml_unit_tests";
        std::string filter = "--gtest_filter=GgmlSupportTest.StartsAgainWithShortSpinsUnlessTheUserChose*";
        char* argv[] = {program.data(), filter.data(), nullptr};
        startWithShortSpinningWorkers(argv);
        write(report, "returned");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::stringstream text;
    text << std::ifstream(report).rdbuf();
    return text.str();
}

TEST(GgmlSupportTest, StartsAgainWithShortSpinsUnlessTheUserChose) {
    if (const char* report = std::getenv(kReport)) { // the program started again
        const char* spins = std::getenv("GOMP_SPINCOUNT");
        write(report, spins ? spins : "unset");
        return;
    }
    testing::TempDir dir;
    EXPECT_EQ(reportFromChild(nullptr, nullptr, (dir.path() / "unset").string()), "10000");
    EXPECT_EQ(reportFromChild("OMP_WAIT_POLICY", "passive", (dir.path() / "policy").string()), "returned");
    EXPECT_EQ(reportFromChild("GOMP_SPINCOUNT", "300000", (dir.path() / "spins").string()), "returned");
}

} // namespace
} // namespace velnote::platform::ml
