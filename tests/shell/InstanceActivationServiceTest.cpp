#include "platform/concurrency/MainDispatcher.h"
#include "platform/fs/Files.h"
#include "platform/notifications/support/FakeNotificationServer.h"
#include "shell/AppDelegate.h"
#include "shell/InstanceActivation.h"
#include "shell/NotificationPermission.h"
#include "shell/SingleInstanceLock.h"
#include "shell/support/DelegateFakes.h"
#include "shell/support/LockHolder.h"
#include "state/support/AppStateFixture.h"
#include "support/ChildProcess.h"
#include "support/PollUntil.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <sys/inotify.h>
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

// An option the program does not know is refused before anything starts; Qt's own options, which
// session managers restart an application with (-session), are not.
TEST_F(FirstInstanceTest, AnUnknownOptionIsRefusedAndQtsOwnOptionsLaunch) {
    testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    testing::ScopedEnv leaks("ASAN_OPTIONS", "detect_leaks=0");
    const auto err = dir / "err";
    for (const char* option : {"--hepl", "-x", "--version=2"}) {
        testing::ChildProcess launch(
            {"sh", "-c", "exec \"$0\" \"$1\" 2>\"$2\"", VELNOTE_EXECUTABLE, option, err.string()});
        EXPECT_EQ(launch.wait(), 2) << option;
        const std::string message = platform::readFile(err);
        EXPECT_NE(message.find(std::string("velnote: unknown option ") + option + "\n"), std::string::npos)
            << message;
        EXPECT_NE(message.find("--help"), std::string::npos) << message;
    }
    EXPECT_EQ(activations.load(), 0);

    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    testing::ChildProcess second({VELNOTE_EXECUTABLE, "-display", display, "-session", "10d7a8c9e_1",
                                  "-reverse", "-style", "Fusion", "--qwindowtitle", "Hushtape"});
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(main.runUntil([&] { return activations.load() == 1; }, 5s));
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

// The opens of the file `watch` watches (IN_OPEN) until `enough` or `stop()`.
int countOpens(int watch, int enough, const std::function<bool()>& stop) {
    int opens = 0;
    while (opens < enough && !stop()) {
        pollfd ready{.fd = watch, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        alignas(inotify_event) char events[4096];
        const ssize_t length = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < length; ++opens)
            at += static_cast<ssize_t>(sizeof(inotify_event) +
                                       reinterpret_cast<const inotify_event*>(events + at)->len);
    }
    return opens;
}

// Launches the application while `ending` holds the lock at `lockFile` and nobody answers at the bus
// name, frees the lock once the launch has looked at it a second time, and expects the launch to take
// it and run. It would not have looked again had it given up, or had an instance answered it.
void expectTheLaunchWaitsForTheLockAndRuns(const std::filesystem::path& lockFile,
                                           testing::LockHolder& ending) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, lockFile.c_str(), IN_OPEN), 0);
    const auto log = lockFile.parent_path().parent_path() / "launch.log";
    testing::ChildProcess second({VELNOTE_EXECUTABLE}, {.environment = {}, .output = log.string()});

    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const int opens =
        countOpens(watch, 2, [&] { return second.ended() || std::chrono::steady_clock::now() > deadline; });
    ::close(watch);
    ending.release();
    ASSERT_EQ(opens, 2) << platform::readFile(log);

    const std::string pidLine = std::to_string(second.pid()) + "\n";
    EXPECT_TRUE(testing::pollUntil([&] { return platform::readFile(lockFile) == pidLine; }, 60s))
        << platform::readFile(log);
    EXPECT_FALSE(second.ended());
}

// The lock of an instance in the process of quitting: held by another process, as the quitting
// instance holds it until its process ends.
class QuittingInstanceTest : public testing::AppStateFixture {
  protected:
    void SetUp() override { platform::createDirectories(lockFile.parent_path()); }

    testing::PrivateSessionBus bus;
    testing::ScopedEnv data{"XDG_DATA_HOME", dir_.path().string()};
    testing::ScopedEnv qtPlatform{"QT_QPA_PLATFORM", "offscreen"};
    testing::ScopedEnv leaks{"ASAN_OPTIONS", "detect_leaks=0"};
    const std::filesystem::path lockFile = dir_ / "Velnote" / ".instance.lock";
};

// A launch while the running instance quits after it has given up its bus name: nobody answers, but
// its process still holds the lock for a moment. The launch runs once the lock is free.
TEST_F(QuittingInstanceTest, ALaunchMeetingAnInstanceThatEndsRunsOnceItsLockIsFree) {
    testing::LockHolder ending(lockFile);
    expectTheLaunchWaitsForTheLockAndRuns(lockFile, ending);
}

// A quit during a recording waits for the recording's files before the main loop ends. A launch
// meanwhile was answered by the quitting instance and ended, and then the quitting one ended too:
// nothing ran. The quit's decision takes the bus name away, so the launch waits for the lock.
TEST_F(QuittingInstanceTest, ALaunchWhileAQuitWaitsForTheRecordingRunsOnceTheQuitEnds) {
    testing::LockHolder ending(lockFile);
    std::atomic<int> activations{0};
    std::optional<InstanceActivation> served(std::in_place, main_, [&] { ++activations; });
    testing::QuittingApplication application;
    testing::NoMicDetection mic;
    state().setRecordingState(RecordingState::recording());
    std::function<void()> recordingStopped;
    AppDelegate delegate({
        .application = &application,
        .micDetection = &mic,
        .appState = &state(),
        .mainDispatcher = &main_,
        .settings = &settings_,
        .stopAnsweringLaunches = [&] { served.reset(); },
        .stopRecordingForQuit = [&](std::function<void()> done) { recordingStopped = std::move(done); },
    });
    ASSERT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::later);
    ASSERT_TRUE(recordingStopped); // still stopping while the launch comes

    expectTheLaunchWaitsForTheLockAndRuns(lockFile, ending);
    main_.runPending();
    EXPECT_EQ(activations.load(), 0);
}

// Qt ended a launch with no display at all in an abort advising a reinstall: one with none named,
// and one whose named displays do not answer (started before the desktop's compositor, or after
// it went: a Wayland session named, a Wayland platform asked for, a display named that is gone).
TEST(InstanceActivationServiceTest, ALaunchWithoutAnyDisplaySaysSoAndEnds) {
    struct Case {
        std::optional<std::string> session{}, wayland{}, x11{}, platform{};
        std::string said;
    };
    const std::string noneNamed =
        "Hushtape: no display to run on: neither DISPLAY nor WAYLAND_DISPLAY is set\n";
    const std::string noneAnswers =
        "Hushtape: no display to run on: no Wayland compositor or X server answers\n";
    const Case cases[] = {
        {.said = noneNamed},
        {.session = "wayland", .said = noneAnswers},
        {.platform = "wayland", .said = noneAnswers},
        {.wayland = "wayland-none", .said = noneAnswers},
        {.x11 = ":93", .said = noneAnswers},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        testing::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
        testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
        testing::ScopedEnv x11("DISPLAY", c.x11);
        testing::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        testing::ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
        testing::ScopedEnv session("XDG_SESSION_TYPE", c.session);
        testing::ScopedEnv leaks("ASAN_OPTIONS", "detect_leaks=0");
        const auto log = dir / "launch.log";
        testing::ChildProcess launch({"sh", "-c", "exec \"$0\" 2>\"$1\"", VELNOTE_EXECUTABLE, log.string()});
        EXPECT_EQ(launch.wait(), 1) << c.said;
        const std::string said = platform::readFile(log);
        EXPECT_TRUE(said.ends_with(c.said)) << said;
        EXPECT_EQ(said.find("Reinstalling"), std::string::npos) << said;
    }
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
