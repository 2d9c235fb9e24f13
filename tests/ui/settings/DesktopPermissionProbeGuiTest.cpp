#include "platform/audio/PulseClient.h"
#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/ThreadPool.h"
#include "ui/settings/DesktopPermissionProbe.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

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
    probe.readSlow([&](const PermissionFlags& slow) { microphone = slow.microphone; });
    ASSERT_TRUE(main.runUntil([&] { return microphone.has_value(); }, std::chrono::seconds(20)));
    // The recorder records the default source, a monitor of an output here: the window used to
    // say "Not Granted" while recording worked.
    platform::PulseClient client(platform::PulseClient::Options{.clientName = "probe test"});
    client.connect();
    const std::string defaultSource = client.serverInfo().defaultSourceName;
    bool recordable = false;
    for (const auto& source : client.sources())
        recordable = recordable || !source.isMonitor || source.name == defaultSource;
    EXPECT_EQ(*microphone, recordable);
    EXPECT_EQ(*microphone, !defaultSource.empty()); // no capture device: only the default monitor counts
}

// Linux asks no speech permission: the state is whether the live recogniser has a model for the
// input language, asked anew at every read, on the worker (it looks in the model folders), never
// on the thread that shows the window.
TEST(DesktopPermissionProbeGuiTest, SpeechIsAvailableWhileTheLiveRecogniserHasAModel) {
    platform::ThreadPool pool{1};
    platform::MainDispatcher main;
    std::atomic<bool> model = false;
    std::atomic<int> askedHere = 0;
    const std::thread::id window = std::this_thread::get_id();
    const auto speechOf = [&](DesktopPermissionProbe& probe) {
        std::optional<bool> speech;
        probe.readSlow([&](const PermissionFlags& slow) { speech = slow.speechRecognition; });
        EXPECT_TRUE(main.runUntil([&] { return speech.has_value(); }, std::chrono::seconds(20)));
        return speech.value_or(false);
    };
    DesktopPermissionProbe probe(pool, main, [&] {
        askedHere += std::this_thread::get_id() == window ? 1 : 0;
        return model.load();
    });
    EXPECT_FALSE(probe.readImmediate().speechRecognition);
    EXPECT_FALSE(speechOf(probe));
    model = true;
    EXPECT_FALSE(probe.readImmediate().speechRecognition) << "not an immediate state";
    EXPECT_TRUE(speechOf(probe));
    EXPECT_EQ(askedHere, 0);
    DesktopPermissionProbe none(pool, main);
    EXPECT_FALSE(speechOf(none));
}

} // namespace
} // namespace velnote
