#include "capture/recording/MicrophoneCapture.h"
#include "capture/usage/MicrophoneUsageMonitor.h"
#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/logging/Logger.h"
#include "platform/settings/SettingsStore.h"
#include "state/AppState.h"
#include "support/ChildProcess.h"
#include "support/DefaultChangeWitness.h"
#include "support/PulseTestServer.h"
#include "support/TempDir.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace velnote {
namespace {
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PulseTestServer;

template <class Done> bool eventually(Done done, std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

ChildProcess recorder(const std::string& source) {
    return ChildProcess({"parecord", "--raw", "-d", source, "/dev/null"});
}

class MicrophoneUsageMonitorServiceTest : public ::testing::Test {
  protected:
    MicrophoneUsageMonitorServiceTest() {
        monitor_.onMicUsageStarted = [this] { ++started_; };
        monitor_.onMicUsageStopped = [this] { ++stopped_; };
        monitor_.onDefaultInputDeviceChanged = [this](const std::string& device) {
            std::lock_guard lock(mutex_);
            switchedTo_ = device;
        };
    }
    std::string switchedTo() {
        std::lock_guard lock(mutex_);
        return switchedTo_;
    }

    PulseTestServer server_;
    platform::ManualClock clock_;
    MicrophoneUsageMonitor monitor_{MicrophoneUsageMonitor::Dependencies{.clock = &clock_, .server = {}}};
    std::atomic<int> started_ = 0;
    std::atomic<int> stopped_ = 0;
    std::mutex mutex_;
    std::string switchedTo_;
};

TEST_F(MicrophoneUsageMonitorServiceTest,
       AnotherProcessRecordingTheDefaultInputCountsButOurOwnCaptureDoesNot) {
    monitor_.startMonitoring();
    monitor_.startMonitoring(); // once is enough
    EXPECT_FALSE(monitor_.currentInputDeviceIsRunning());

    testing::TempDir session;
    platform::SettingsStore settings(session / "settings.json");
    platform::MainDispatcher main;
    platform::ThreadPool pool(2);
    AppState state(AppState::Dependencies{&settings, &clock_, &main, &pool});
    CaptureDependencies dependencies;
    dependencies.appState = &state;
    dependencies.mainDispatcher = &main;
    dependencies.settings = &settings;
    MicrophoneCapture ownCapture(session.path(), std::nullopt, 0, dependencies);
    ownCapture.start();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(started_, 0) << "our own recording was taken for another application's";
    EXPECT_FALSE(monitor_.currentInputDeviceIsRunning());

    {
        ChildProcess other = recorder("mic.monitor");
        ASSERT_TRUE(eventually([&] { return started_ >= 1; }));
        EXPECT_EQ(stopped_, 0);

        // A monitor started while the other process records finds the input in use.
        MicrophoneUsageMonitor late;
        late.startMonitoring();
        EXPECT_TRUE(late.currentInputDeviceIsRunning());
    }
    EXPECT_TRUE(eventually([&] { return stopped_ >= 1; }));

    // Another source is not the microphone.
    const int before = started_;
    {
        ChildProcess elsewhere = recorder("speaker.monitor");
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(started_, before);
    ownCapture.stop();
}

// The server reports a use as several events (the new stream, the source starting to run, ...),
// and any later change of the source comes as one more: none of them is a use of its own.
TEST_F(MicrophoneUsageMonitorServiceTest, OneUseByAnotherProcessIsOneStartAndOneStop) {
    monitor_.startMonitoring();
    const auto moreServerEvents = [] {
        PulseTestServer::pactl("set-source-volume mic.monitor 90%");
        PulseTestServer::pactl("set-source-volume mic.monitor 100%");
        std::this_thread::sleep_for(500ms);
    };
    {
        ChildProcess other = recorder("mic.monitor");
        ASSERT_TRUE(eventually([&] { return started_ >= 1; }));
        moreServerEvents();
        EXPECT_EQ(started_, 1);
        EXPECT_EQ(stopped_, 0);
    }
    ASSERT_TRUE(eventually([&] { return stopped_ >= 1; }));
    moreServerEvents();
    EXPECT_EQ(started_, 1);
    EXPECT_EQ(stopped_, 1);
}

TEST_F(MicrophoneUsageMonitorServiceTest, StopSoonAfterADefaultInputSwitchIsSuppressed) {
    monitor_.startMonitoring();
    auto first = std::make_unique<ChildProcess>(
        std::vector<std::string>{"parecord", "--raw", "-d", "speaker.monitor", "/dev/null"});
    ASSERT_TRUE(eventually([] {
        platform::PulseClient client;
        client.connect();
        return client.sourceOutputs().size() == 1;
    }));

    testing::DefaultChangeWitness witness;
    // The new default is already in use: taken as it is, without an event.
    PulseTestServer::pactl("set-default-source speaker.monitor");
    if (!eventually([&] { return switchedTo() == "speaker.monitor"; })) {
        if (!witness.announced())
            GTEST_SKIP() << "the sound server announced its new default to no connection";
        FAIL() << "the server announced the new default, the monitor did not follow";
    }
    EXPECT_TRUE(monitor_.currentInputDeviceIsRunning());
    EXPECT_EQ(started_, 0);

    // The clock stands still, so this stop is within half a second of the switch.
    first.reset();
    ASSERT_TRUE(eventually([&] { return !monitor_.currentInputDeviceIsRunning(); }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(stopped_, 0);

    clock_.advance(600ms);
    {
        ChildProcess second = recorder("speaker.monitor");
        ASSERT_TRUE(eventually([&] { return started_ >= 1; }));
    }
    EXPECT_TRUE(eventually([&] { return stopped_ >= 1; }));

    monitor_.stopMonitoring();
    monitor_.stopMonitoring();
    const int afterStop = started_;
    {
        ChildProcess third = recorder("speaker.monitor");
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(started_, afterStop);
}

// A restarted sound server knows no connection of before: the monitor connects again, and a use
// after it is told as before.
TEST_F(MicrophoneUsageMonitorServiceTest, AfterTheServerRestartsAUseIsToldAgain) {
    monitor_.startMonitoring();
    server_.stop();
    std::this_thread::sleep_for(500ms); // an attempt to come back fails meanwhile
    server_.start();
    {
        ChildProcess other = recorder("mic.monitor");
        ASSERT_TRUE(eventually([&] { return started_ >= 1; }, 10s));
        EXPECT_TRUE(monitor_.currentInputDeviceIsRunning());
    }
    EXPECT_TRUE(eventually([&] { return stopped_ >= 1; }));
    EXPECT_EQ(started_, 1);
}

// The monitor runs all day: a sound server gone for hours must not leave a line per attempt.
TEST_F(MicrophoneUsageMonitorServiceTest, AttemptsToComeBackThatFailAlikeAreLoggedOnce) {
    MicrophoneUsageMonitor monitor{
        MicrophoneUsageMonitor::Dependencies{.clock = &clock_, .server = {}, .reconnectInterval = 10ms}};
    platform::LogCapture log;
    const auto count = [&log](std::string_view text) { return log.count(text); };
    monitor.startMonitoring();
    server_.stop();
    ASSERT_TRUE(eventually([&] { return count("lost the sound server") == 1; }));
    std::this_thread::sleep_for(500ms); // dozens of attempts fail meanwhile
    server_.start();
    ASSERT_TRUE(eventually([&] { return count("monitor reconnected") == 1; }, 10s));
    EXPECT_EQ(count("cannot reconnect yet"), 1u);
    monitor.stopMonitoring();
}

TEST_F(MicrophoneUsageMonitorServiceTest, WithoutAnInputOrAServerStartFailsAndStaysStopped) {
    PulseTestServer::pactl("unload-module module-null-sink"); // both sinks, and with them every source
    try {
        monitor_.startMonitoring();
        FAIL() << "started without an input";
    } catch (const MicrophoneUsageMonitor::MonitorError& e) {
        EXPECT_EQ(e.kind(), MicrophoneUsageMonitor::MonitorError::Kind::propertyUnavailable);
        EXPECT_STREQ(e.what(), "default input device not available");
    }
    server_.stop();
    try {
        monitor_.startMonitoring();
        FAIL() << "started without a server";
    } catch (const MicrophoneUsageMonitor::MonitorError& e) {
        EXPECT_EQ(e.kind(), MicrophoneUsageMonitor::MonitorError::Kind::audioObjectError);
        EXPECT_NE(e.status(), 0);
    }
    EXPECT_FALSE(monitor_.currentInputDeviceIsRunning());
}

} // namespace
} // namespace velnote
