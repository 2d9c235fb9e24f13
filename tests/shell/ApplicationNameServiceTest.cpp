// The application as process lists and launchers see it: started from the build, on a bus and in
// folders of the test's own.
#include "platform/fs/Files.h"
#include "support/ChildProcess.h"
#include "support/PollUntil.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace velnote {
namespace {
using namespace std::chrono_literals;

std::string procFile(pid_t pid, const char* name) {
    return platform::readFileIfPresent(std::filesystem::path("/proc") / std::to_string(pid) / name)
        .value_or(std::string());
}

TEST(ApplicationNameServiceTest, TheRunningApplicationKeepsItsProgramsNameAfterStartingAgain) {
    testing::PrivateSessionBus bus;
    testing::TempDir home;
    testing::ScopedEnv homeVar("HOME", home.path().string());
    testing::ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
    testing::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
    testing::ScopedEnv cache("XDG_CACHE_HOME", (home.path() / "cache").string());
    testing::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    testing::ScopedEnv leaks("ASAN_OPTIONS", "detect_leaks=0");
    // Set, either would spare the program its new start.
    testing::ScopedEnv spins("GOMP_SPINCOUNT", std::nullopt);
    testing::ScopedEnv policy("OMP_WAIT_POLICY", std::nullopt);

    testing::ChildProcess app({VELNOTE_EXECUTABLE});
    // Its environment names the spin count once the program has started itself again.
    ASSERT_TRUE(testing::pollUntil(
        [&] { return procFile(app.pid(), "environ").find("GOMP_SPINCOUNT=") != std::string::npos; }, 20s));
    EXPECT_EQ(procFile(app.pid(), "comm"),
              std::filesystem::path(VELNOTE_EXECUTABLE).filename().string() + "\n");
}

} // namespace
} // namespace velnote
