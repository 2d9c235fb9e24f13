#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/ThreadPool.h"
#include "ui/settings/DesktopPermissionProbe.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>

namespace velnote {
namespace {

// On the test desktop (a window manager over Xvfb, a sound server with two outputs and no input)
// the probe reads the facts themselves: the display alone used to stand for the window and
// screen states, and any answer of the sound server for the microphone.
TEST(DesktopPermissionProbeGuiTest, ReadsTheDesktopsFactsWithoutAsking) {
    platform::ThreadPool pool{1};
    platform::MainDispatcher main;
    DesktopPermissionProbe probe(pool, main);

    const PermissionFlags flags = probe.readImmediate();
    EXPECT_TRUE(flags.accessibility);   // the window manager publishes the active window
    EXPECT_TRUE(flags.screenRecording); // a pixel of the root window can be read

    std::optional<bool> microphone;
    probe.readSlow([&](bool mic, bool) { microphone = mic; });
    ASSERT_TRUE(main.runUntil([&] { return microphone.has_value(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(*microphone); // the monitors of the two outputs are no microphone
}

// Linux asks no speech permission: the state is whether the live recogniser has a model for the
// input language, asked anew at every read.
TEST(DesktopPermissionProbeGuiTest, SpeechIsAvailableWhileTheLiveRecogniserHasAModel) {
    platform::ThreadPool pool{1};
    platform::MainDispatcher main;
    bool model = false;
    DesktopPermissionProbe probe(pool, main, [&] { return model; });
    EXPECT_FALSE(probe.readImmediate().speechRecognition);
    model = true;
    EXPECT_TRUE(probe.readImmediate().speechRecognition);
    EXPECT_FALSE(DesktopPermissionProbe(pool, main).readImmediate().speechRecognition);
}

} // namespace
} // namespace velnote
