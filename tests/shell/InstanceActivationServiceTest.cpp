#include "platform/concurrency/MainDispatcher.h"
#include "platform/fs/Files.h"
#include "platform/notifications/support/FakeNotificationServer.h"
#include "shell/InstanceActivation.h"
#include "shell/NotificationPermission.h"
#include "shell/SingleInstanceLock.h"
#include "support/ChildProcess.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace velnote {
namespace {
using namespace std::chrono_literals;

// This test process as the first instance, on a bus of its own: it holds the lock and answers.
class FirstInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SingleInstanceLock::acquire(dir / "Velnote").outcome, SingleInstanceLock::Outcome::held);
        served.emplace(main, [this] { ++activations; });
    }

    testing::PrivateSessionBus bus;
    testing::TempDir dir;
    testing::ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
    platform::MainDispatcher main;
    std::atomic<int> activations{0};
    std::optional<InstanceActivation> served;
};

// Each test on a bus of its own: the names they own or look for are process-wide on a bus.
TEST_F(FirstInstanceTest, ASecondLaunchActivatesTheFirstAndExitsWhileTheFirstKeepsTheLock) {
    testing::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    testing::ScopedEnv leaks("ASAN_OPTIONS", "detect_leaks=0"); // Qt's libraries keep theirs till exit
    testing::ChildProcess second({VELNOTE_EXECUTABLE});
    EXPECT_EQ(second.wait(), 0);

    EXPECT_TRUE(main.runUntil([&] { return activations.load() == 1; }, 5s));
    EXPECT_EQ(platform::readFile(dir / "Velnote" / ".instance.lock"), std::to_string(::getpid()) + "\n");
    // Nothing of the second launch was built: no working folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "Velnote" / "WorkingSessions"));
}

// A desktop may ask Qt for Wayland alone: the application then comes up natively where a compositor
// answers (a headless one here) and on the X display where none does, instead of ending at start.
TEST_F(FirstInstanceTest, ALaunchAskingForWaylandUsesItWhereACompositorAnswersAndX11Elsewhere) {
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    testing::ScopedEnv logging("QT_LOGGING_RULES", "qt.qpa.plugin=true");
    testing::ScopedEnv leaks("ASAN_OPTIONS", "detect_leaks=0");
    const auto launch = [&](const char* display, const char* platformName = "wayland") {
        testing::ScopedEnv platform("QT_QPA_PLATFORM", platformName);
        testing::ScopedEnv wayland("WAYLAND_DISPLAY", display);
        const auto log = dir / (std::string(display) + "-" + platformName + ".log");
        testing::ChildProcess second({"sh", "-c", "exec \"$0\" 2>\"$1\"", VELNOTE_EXECUTABLE, log.string()});
        EXPECT_EQ(second.wait(), 0) << display << " " << platformName;
        return platform::readFile(log);
    };
    const auto loaded = [](const std::string& log, const char* plugin) {
        return log.find("Successfully loaded Qt platform plugin \"" + std::string(plugin) + "\"") !=
               std::string::npos;
    };
    EXPECT_TRUE(loaded(launch("wayland-none"), "xcb"));
    // A variant of the Wayland platform named alone falls back the same way.
    EXPECT_TRUE(loaded(launch("wayland-none", "wayland-egl"), "xcb"));

    testing::ChildProcess compositor({"sh", "-c",
                                      "exec weston --backend=headless-backend.so --socket=wayland-test "
                                      "--idle-time=0 >\"$0\" 2>&1",
                                      (dir / "weston.log").string()});
    ASSERT_TRUE(main.runUntil([&] { return std::filesystem::exists(dir / "wayland-test"); }, 30s))
        << platform::readFile(dir / "weston.log");
    EXPECT_TRUE(loaded(launch("wayland-test"), "wayland"));
    EXPECT_TRUE(main.runUntil([&] { return activations.load() == 3; }, 5s));
}

// Qt ended a launch with no display at all in an abort advising a reinstall.
TEST(InstanceActivationServiceTest, ALaunchWithoutAnyDisplaySaysSoAndEnds) {
    testing::TempDir dir;
    testing::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
    testing::ScopedEnv x11("DISPLAY", std::nullopt);
    testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    testing::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    testing::ScopedEnv session("XDG_SESSION_TYPE", std::nullopt);
    testing::ScopedEnv leaks("ASAN_OPTIONS", "detect_leaks=0");
    const auto log = dir / "launch.log";
    testing::ChildProcess launch({"sh", "-c", "exec \"$0\" 2>\"$1\"", VELNOTE_EXECUTABLE, log.string()});
    EXPECT_EQ(launch.wait(), 1);
    EXPECT_EQ(platform::readFile(log),
              "Hushtape: no display to run on: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
}

TEST(InstanceActivationServiceTest, WithNoInstanceToActivateTheCallFailsQuickly) {
    testing::PrivateSessionBus bus;
    EXPECT_FALSE(InstanceActivation::activateRunningInstance(2s));
}

TEST(InstanceActivationServiceTest, NotificationsCountAsAuthorizedWhileANotificationServiceRuns) {
    testing::PrivateSessionBus bus;
    EXPECT_FALSE(NotificationPermission::isAuthorized());
    {
        testing::FakeNotificationServer server;
        EXPECT_TRUE(NotificationPermission::isAuthorized());
    }
}

} // namespace
} // namespace velnote
