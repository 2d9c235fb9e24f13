#include "capture/recording/MicrophoneCapture.h"
#include "platform/logging/Logger.h"
#include "support/CaptureServiceFixture.h"
#include "support/PollUntil.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace velnote {
namespace {
// What the server says of an input's volume ("Volume: mono: 65536 / 100% / 0.00 dB").
std::string sourceVolumeLine(const std::string& source) {
    std::string out;
    if (FILE* pipe = ::popen(("pactl get-source-volume " + source).c_str(), "r")) {
        std::array<char, 256> line{};
        while (std::fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr)
            out += line.data();
        ::pclose(pipe);
    }
    return out.substr(0, out.find('\n'));
}

using testing::FeedRecorder;
using Segment = testing::ToneFiles::Segment;

class MicrophoneCaptureServiceTest : public testing::CaptureServiceFixture {
  protected:
    // A capture device (not a monitor) that hears what is played into "mic", as the default input.
    // A new input that the server makes its default, as it does with a microphone plugged in. On
    // a busy machine PipeWire's session manager may not know the new source yet when the default is
    // set, and the default stays where it was: it is set again until the server reports it.
    static void plugInput() {
        testing::PulseTestServer::pactl(
            "load-module module-remap-source source_name=micin master=mic.monitor");
        const bool isDefault = testing::pollUntil(
            [] {
                testing::PulseTestServer::pactl("set-default-source micin");
                return std::system("test \"$(pactl get-default-source)\" = micin") == 0;
            },
            std::chrono::seconds(20));
        ASSERT_TRUE(isDefault) << "the server never made the new input its default";
    }
    // Busy, PipeWire's session manager may also take the default back after it reported the plugged
    // input (seen once in a full run: a monitor stayed the default through a 20 s wait, and the
    // capture rightly waited for an input). A plugged microphone stays the default: where the input
    // is there and the default has gone elsewhere, it is made the default again.
    static void keepPluggedInputDefault() {
        if (std::system("pactl list short sources | grep -qw micin && "
                        "test \"$(pactl get-default-source)\" != micin") == 0)
            testing::PulseTestServer::pactl("set-default-source micin");
    }
};

TEST_F(MicrophoneCaptureServiceTest, ToneBecomesFramedChunksAndTheQuietMiddleIsDropped) {
    double loudestLevel = 0;
    auto token = state_.observe(AppStateField::micInputLevel, [&](AppStateField) {
        loudestLevel = std::max(loudestLevel, state_.micInputLevel());
    });
    FeedRecorder feed;
    {
        MicrophoneCapture mic(dir_.path(), "mic.monitor", 0, dependencies(16000)); // 1 s chunks
        mic.onAudioBuffer = std::ref(feed);
        mic.start();
        play("mic", 16000, 1, {{1.5, 440, 0.25}, {2.5, 0, 0}, {1.5, 440, 0.25}});
        mic.stop();
    }
    const auto kept = chunks("mic_");
    ASSERT_GE(kept.size(), 3u);
    std::vector<std::int64_t> numbers;
    for (const auto& chunk : kept) {
        EXPECT_EQ(chunk.wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << chunk.name;
        EXPECT_EQ(chunk.wav.info.samplerate, 16000);
        EXPECT_EQ(chunk.wav.info.channels, 1);
        numbers.push_back(std::stoll(chunk.name.substr(4, 4)));
    }
    // Every chunk but the one open at stop ends with the delivery that crossed one second.
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
        EXPECT_GE(kept[i].wav.info.frames, 16000) << kept[i].name;
        EXPECT_LT(kept[i].wav.info.frames, 16000 + 3200) << kept[i].name;
    }
    // At least one whole second of the pause was a chunk of its own, and its number stays free.
    EXPECT_GT(numbers.back() - numbers.front() + 1, static_cast<std::int64_t>(numbers.size()));

    // Nothing of the three seconds of tone is lost (|sin| > 0.12 for 92 % of the time).
    const double expected = 3.0 * 16000 * 0.922;
    EXPECT_TRUE(toneCounted(loudSamples(kept, 1000), expected, expected * 0.02));
    const auto fed = feed.samples();
    EXPECT_TRUE(
        toneCounted(static_cast<std::size_t>(std::count_if(
                        fed.begin(), fed.end(), [](float s) { return std::abs(s) > 1000.0f / 32768; })),
                    expected, expected * 0.02));
    EXPECT_EQ(feed.formats.front(), (platform::AudioFormat{16000, 1}));

    main_.runPending();
    EXPECT_GT(loudestLevel, 0.5); // -15 dBFS reads about 0.7
}

TEST_F(MicrophoneCaptureServiceTest, ChosenInputUnknownInputAndVoiceProcessing) {
    platform::LogCapture log;
    plugInput();
    {
        // A monitor the user chose is recorded: what the speaker plays, not the microphone.
        MicrophoneCapture chosen(dir_.path(), "speaker.monitor", 0, dependencies());
        chosen.start();
        play("mic", 16000, 1, {{0.3, 440, 0.25}});
        play("speaker", 48000, 2, {{0.9, 440, 0.25}});
        chosen.stop();
    }
    EXPECT_TRUE(toneCounted(loudSamples(chunks("mic_"), 1000), 0.9 * 16000 * 0.922, 600));
    const auto first = chunks("mic_").size();

    // Voice processing asks nothing of the server: no module, no source of its own, and a steady
    // tone with nothing played comes through whole. Starting again (the voice-processing switch)
    // goes on with the numbers.
    settings_.set("enableVoiceProcessing", platform::SettingsValue(true));
    platform::PulseClient client;
    client.connect();
    const auto sourcesBefore = client.sources().size();
    MicrophoneCapture unknown(dir_.path(), "no-such-microphone", 0, dependencies());
    for (int start = 0; start < 2; ++start) {
        const std::size_t before = loudSamples(chunks("mic_"), 1000);
        unknown.start();
        EXPECT_TRUE(unknown.voiceProcessingEnabled());
        EXPECT_EQ(client.sources().size(), sourcesBefore);
        EXPECT_FALSE(client.hasModule("module-echo-cancel"));
        EXPECT_EQ(client.serverInfo().defaultSourceName, "micin");
        play("mic", 16000, 1, {{0.6, 440, 0.25}});
        unknown.stop();
        EXPECT_TRUE(toneCounted(loudSamples(chunks("mic_"), 1000) - before, 0.6 * 16000 * 0.922, 400));
    }
    EXPECT_TRUE(log.contains("[MicCapture] device not found for uid=no-such-microphone, using default"));
    EXPECT_GT(chunks("mic_").size(), first);
}

// The sources this process's record streams read, by name (the remapped sources have streams of
// their own).
std::vector<std::string> recordedSources() {
    platform::PulseClient client;
    client.connect();
    std::vector<std::string> names;
    const auto sources = client.sources();
    for (const auto& stream : client.sourceOutputs()) {
        for (const auto& source : sources)
            if (source.index == stream.sourceIndex && stream.processId == ::getpid())
                names.push_back(source.name);
    }
    return names;
}

// What a new client is told: the default input and every source, for a failure's message.
std::string serverView() {
    platform::PulseClient client;
    client.connect();
    std::string view = "default " + client.serverInfo().defaultSourceName + "; sources";
    for (const auto& source : client.sources())
        view += " " + source.name + (source.isMonitor ? " (monitor)" : "");
    return view;
}

// While the chosen input is missing the default one records; the chosen one takes over once the
// server lists it again, and another chosen during the recording is recorded at once.
TEST_F(MicrophoneCaptureServiceTest, TheChosenInputIsFollowedWhenItComesBackAndWhenItChanges) {
    plugInput();
    MicrophoneCapture mic(dir_.path(), "usbmic", 0, dependencies());
    mic.start();
    using Names = std::vector<std::string>;
    const auto recording = [&](const Names& names) {
        return testing::pollUntil(
            [&] {
                keepPluggedInputDefault();
                return recordedSources() == names;
            },
            std::chrono::seconds(20));
    };
    EXPECT_TRUE(recording({"micin"}));
    testing::PulseTestServer::pactl(
        "load-module module-remap-source source_name=usbmic master=speaker.monitor");
    EXPECT_TRUE(recording({"usbmic"})) << ::testing::PrintToString(recordedSources());
    mic.useDevice(std::nullopt);
    EXPECT_TRUE(recording({"micin"}));
    mic.useDevice("speaker.monitor");
    EXPECT_TRUE(recording({"speaker.monitor"}));
    mic.stop();
    EXPECT_TRUE(recording({}));
}

// A chosen input that drops out and comes back at once (a loose plug, a wireless headset) comes
// back during the pause after the restart it caused: the server's word of it then must not be lost,
// or the default input records for the rest of the recording.
TEST_F(MicrophoneCaptureServiceTest, TheChosenInputBackWithinTheRestartPauseIsFollowed) {
    plugInput();
    const std::string usbmic = "load-module module-remap-source source_name=usbmic master=speaker.monitor";
    testing::PulseTestServer::pactl(usbmic);
    auto d = dependencies();
    d.restartDelay = std::chrono::seconds(4);
    MicrophoneCapture mic(dir_.path(), "usbmic", 0, d);
    mic.start();
    using Names = std::vector<std::string>;
    const auto recording = [&](const Names& names) {
        return testing::pollUntil(
            [&] {
                keepPluggedInputDefault();
                return recordedSources() == names;
            },
            std::chrono::seconds(20));
    };
    ASSERT_TRUE(recording({"usbmic"}));
    testing::PulseTestServer::pactl("unload-module module-remap-source");
    plugInput();
    ASSERT_TRUE(recording({"micin"})) << serverView();
    testing::PulseTestServer::pactl(usbmic);
    EXPECT_TRUE(recording({"usbmic"})) << ::testing::PrintToString(recordedSources());
    mic.stop();
}

// While there is no input at all the capture tries again every interval: the chosen input's
// absence goes into the journal once, not at every try.
TEST_F(MicrophoneCaptureServiceTest, AMissingChosenInputIsLoggedOnceWhileNoInputIsThere) {
    platform::LogCapture log;
    MicrophoneCapture mic(dir_.path(), "usbmic", 0, dependencies());
    mic.start(); // the default source is mic.monitor: no input
    pump(std::chrono::milliseconds(1500));
    mic.stop();
    const auto records = log.records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const platform::LogRecord& record) {
                                return record.message ==
                                       "[MicCapture] device not found for uid=usbmic, using default";
                            }),
              1);
}

TEST_F(MicrophoneCaptureServiceTest, AMonitorIsNeverTheMicrophoneUnlessChosenAndTheWaitIsAGap) {
    // A notice, not an alert: the recording goes on.
    const std::string noInputText =
        "No microphone is connected. The microphone track records nothing until one is "
        "connected; system audio is still recorded.";
    const auto noInput = [&] { return state_.statusMessage() == noInputText; };
    const auto begun = std::chrono::steady_clock::now();
    MicrophoneCapture mic(dir_.path(), std::nullopt, 0, dependencies());
    mic.start(); // the default source is mic.monitor: no input
    ASSERT_TRUE(pumpUntil(noInput));
    play("speaker", 48000, 2, {{0.5, 440, 0.25}});
    play("mic", 16000, 1, {{0.5, 440, 0.25}});

    plugInput();
    ASSERT_TRUE(pumpUntil([&] { return state_.statusMessage() == "Microphone recording resumed."; },
                          std::chrono::seconds(60)));
    EXPECT_TRUE(state_.recordingNotices().empty()) << "the panel still says no microphone is connected";
    const double playedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    play("mic", 16000, 1, {{0.5, 440, 0.25}});

    // Unplugged: the server moves the stream onto a monitor, which the capture leaves.
    testing::PulseTestServer::pactl("unload-module module-remap-source");
    ASSERT_TRUE(pumpUntil(noInput));
    EXPECT_TRUE(alerts_->messages.empty());
    EXPECT_EQ(state_.recordingNotices(), std::vector<std::string>{noInputText});
    play("speaker", 48000, 2, {{0.5, 440, 0.25}});
    play("mic", 16000, 1, {{0.5, 440, 0.25}});
    mic.stop();

    // Only the tone played while the input was there, at its time on the track (1 s chunks).
    const auto kept = chunks("mic_");
    EXPECT_TRUE(toneCounted(loudSamples(kept, 1000), 0.5 * 16000 * 0.922, 400));
    const auto firstLoud = loudAt("mic_", false);
    ASSERT_TRUE(firstLoud);
    EXPECT_NEAR(*firstLoud, playedAt, 1.0);
}

} // namespace
} // namespace velnote

namespace velnote {
namespace {

// Voice processing must not steer the input's own volume: a canceller in the sound server once
// started recordings some 25 dB quiet and left the user's microphone changed for every other
// program.
TEST_F(MicrophoneCaptureServiceTest, VoiceProcessingLeavesTheInputVolumeAsTheUserSetIt) {
    plugInput();
    testing::PulseTestServer::pactl("set-source-volume micin 90%");
    const std::string set = sourceVolumeLine("micin");
    ASSERT_NE(set.find("90%"), std::string::npos) << set;
    settings_.set("enableVoiceProcessing", platform::SettingsValue(true));
    MicrophoneCapture mic(dir_.path(), std::nullopt, 0, dependencies());
    mic.start();
    ASSERT_TRUE(mic.voiceProcessingEnabled());
    play("mic", 16000, 1, {{1.5, 440, 0.25}});
    EXPECT_EQ(sourceVolumeLine("micin"), set);
    mic.stop();
    EXPECT_EQ(sourceVolumeLine("micin"), set);
}

} // namespace
} // namespace velnote
