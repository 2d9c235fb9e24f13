#include "capture/recording/MicrophoneCapture.h"
#include "capture/recording/SystemAudioCapture.h"
#include "support/CaptureServiceFixture.h"
#include "support/DefaultChangeWitness.h"
#include "support/PollUntil.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace velnote {
namespace {
using namespace std::chrono_literals;
using testing::PulseTestServer;

// One stretch of tone on a track: where it starts (seconds on the track), how long it lasts and
// its pitch.
struct Tone {
    double at;
    double seconds;
    double frequency;
};

std::ostream& operator<<(std::ostream& out, const Tone& tone) {
    return out << "{at " << tone.at << " s, " << tone.seconds << " s, " << tone.frequency << " Hz}";
}

class DeviceChangesServiceTest : public testing::CaptureServiceFixture {
  protected:
    // The track of a prefix as it lies in time (one-second chunks at their numbers' places).
    std::vector<short> track(const std::string& prefix) const {
        std::vector<short> samples;
        for (const auto& chunk : chunks(prefix)) {
            const auto at = static_cast<std::size_t>(std::stoll(chunk.name.substr(prefix.size(), 4))) * 16000;
            samples.resize(std::max(samples.size(), at), 0);
            samples.insert(samples.end(), chunk.wav.samples.begin(), chunk.wav.samples.end());
        }
        return samples;
    }

    // The tones of a track: loud stretches apart by more than a tenth of a second.
    std::vector<Tone> tones(const std::string& prefix) const {
        const std::vector<short> s = track(prefix);
        std::vector<Tone> found;
        std::size_t i = 0;
        while (i < s.size()) {
            if (std::abs(s[i]) <= 1000) {
                ++i;
                continue;
            }
            std::size_t end = i, quiet = 0;
            for (std::size_t j = i; j < s.size() && quiet < 1600; ++j) {
                quiet = std::abs(s[j]) > 1000 ? 0 : quiet + 1;
                end = quiet == 0 ? j + 1 : end;
            }
            found.push_back({static_cast<double>(i) / 16000, static_cast<double>(end - i) / 16000,
                             toneFrequency(s, i, end)});
            i = end;
        }
        return found;
    }

    // Each tone heard where it was played (within the delivery and restart latencies) and at its
    // pitch, and nothing else on the track.
    void expectTones(const std::string& prefix, const std::vector<std::pair<double, double>>& played) const {
        const std::vector<Tone> found = tones(prefix);
        ASSERT_EQ(found.size(), played.size()) << prefix << ::testing::PrintToString(found);
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_NEAR(found[i].at, played[i].first, 1.0) << prefix << found[i];
            EXPECT_NEAR(found[i].frequency, played[i].second, 2.0) << prefix << found[i];
        }
    }

    double sinceBegun() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun_).count();
    }

    static void setDefaults(const std::string& sink, const std::string& source) {
        testing::pollUntil(
            [&] {
                PulseTestServer::pactl("set-default-sink " + sink);
                PulseTestServer::pactl("set-default-source " + source);
                return std::system(("test \"$(pactl get-default-sink)\" = " + sink +
                                    " && test \"$(pactl "
                                    "get-default-source)\" = " +
                                    source)
                                       .c_str()) == 0;
            },
            20s);
    }

    static void unload(const std::string& moduleArgument) {
        PulseTestServer::run("pactl unload-module $(pactl list short modules | awk '/" + moduleArgument +
                             "( |$)/ {print $1}')");
    }

    std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
};

// The index of this process's record stream that reads `source`.
std::uint32_t streamOn(const std::string& source) {
    platform::PulseClient client;
    client.connect();
    const auto info = client.source(source);
    for (const auto& stream : client.sourceOutputs())
        if (info && stream.sourceIndex == info->index && stream.processId == ::getpid())
            return stream.index;
    throw std::runtime_error("no stream on " + source);
}

// A USB headset (a 44.1 kHz stereo microphone and output) is the default input and output when
// it is unplugged: both tracks go on with the built-in devices at their real time and pitch.
TEST_F(DeviceChangesServiceTest, AnUnpluggedHeadsetLeavesBothTracksOnTheBuiltInDevices) {
    PulseTestServer::pactl("load-module module-remap-source source_name=laptopmic master=mic.monitor");
    PulseTestServer::pactl("load-module module-null-sink sink_name=headin rate=44100 channels=2 norewinds=1");
    PulseTestServer::pactl("load-module module-remap-source source_name=headsetmic master=headin.monitor");
    PulseTestServer::pactl(
        "load-module module-null-sink sink_name=headset rate=44100 channels=2 norewinds=1");
    setDefaults("headset", "headsetmic");

    MicrophoneCapture mic(dir_.path(), std::nullopt, 0, dependencies());
    SystemAudioCapture sys(dir_.path(), dependencies());
    begun_ = std::chrono::steady_clock::now();
    mic.start();
    sys.start();
    const double micFirst = sinceBegun();
    play("headin", 44100, 2, {{0.5, 300, 0.25}});
    const double sysFirst = sinceBegun();
    play("headset", 44100, 2, {{0.5, 500, 0.25}});

    unload("source_name=headsetmic");
    unload("sink_name=headset");
    unload("sink_name=headin");
    setDefaults("speaker", "laptopmic");
    pump(2000ms);
    const double micSecond = sinceBegun();
    play("mic", 16000, 1, {{0.5, 700, 0.25}});
    const double sysSecond = sinceBegun();
    play("speaker", 48000, 2, {{0.5, 900, 0.25}});
    mic.stop();
    sys.stop();
    pump(100ms);

    expectTones("mic_", {{micFirst, 300}, {micSecond, 700}});
    expectTones("sys_", {{sysFirst, 500}, {sysSecond, 900}});
    EXPECT_TRUE(alerts_->messages.empty());
}

// A Bluetooth headset switching to its headset profile replaces its 48 kHz stereo output by a
// 16 kHz mono one of the same name and brings a microphone, the new default input.
TEST_F(DeviceChangesServiceTest, ABluetoothProfileSwitchIsFollowedAtTheNewRate) {
    PulseTestServer::pactl("load-module module-remap-source source_name=laptopmic master=mic.monitor");
    PulseTestServer::pactl("load-module module-null-sink sink_name=bt rate=48000 channels=2 norewinds=1");
    setDefaults("bt", "laptopmic");

    MicrophoneCapture mic(dir_.path(), std::nullopt, 0, dependencies());
    SystemAudioCapture sys(dir_.path(), dependencies());
    begun_ = std::chrono::steady_clock::now();
    mic.start();
    sys.start();
    const double sysFirst = sinceBegun();
    play("bt", 48000, 2, {{0.5, 500, 0.25}});

    unload("sink_name=bt");
    PulseTestServer::pactl("load-module module-null-sink sink_name=bt rate=16000 channels=1 norewinds=1");
    PulseTestServer::pactl("load-module module-null-sink sink_name=btin rate=16000 channels=1 norewinds=1");
    PulseTestServer::pactl("load-module module-remap-source source_name=btmic master=btin.monitor");
    setDefaults("bt", "btmic");
    pump(2000ms);
    const double micSecond = sinceBegun();
    play("btin", 16000, 1, {{0.5, 700, 0.25}});
    const double sysSecond = sinceBegun();
    play("bt", 16000, 1, {{0.5, 900, 0.25}});
    mic.stop();
    sys.stop();
    pump(100ms);

    expectTones("mic_", {{micSecond, 700}});
    expectTones("sys_", {{sysFirst, 500}, {sysSecond, 900}});
    EXPECT_TRUE(alerts_->messages.empty());
}

// The user moves the system audio's stream onto a microphone in a mixer: the capture goes back to
// the default output, and what the microphone hears meanwhile never reaches the system track.
TEST_F(DeviceChangesServiceTest, TheSystemStreamMovedOntoAMicrophoneRecordsNoneOfIt) {
    PulseTestServer::pactl("load-module module-remap-source source_name=laptopmic master=mic.monitor");
    setDefaults("speaker", "laptopmic");
    MicrophoneCapture mic(dir_.path(), std::nullopt, 0, dependencies());
    SystemAudioCapture sys(dir_.path(), dependencies());
    mic.start();
    sys.start();
    testing::ToneFiles::write(dir_ / "long.wav", 16000, 1, {{3, 700, 0.25}});
    PulseTestServer::run("paplay -d mic " + (dir_ / "long.wav").string() + " &");
    pump(1000ms);
    PulseTestServer::pactl("move-source-output " + std::to_string(streamOn("speaker.monitor")) +
                           " laptopmic");
    EXPECT_TRUE(pumpUntil([&] { return sys.recordedOutput() == "speaker"; }));
    pump(2500ms);
    mic.stop();
    sys.stop();

    EXPECT_TRUE(tones("sys_").empty()) << ::testing::PrintToString(tones("sys_"));
    EXPECT_TRUE(toneCounted(loudSamples(chunks("mic_"), 1000), 3 * 16000 * 0.922, 1000));
}

// The user picks another output while a player goes on with the old one: what the old stream
// delivered up to the switch stays before the pause of the restart, none of it is heard after it.
TEST_F(DeviceChangesServiceTest, TheOldOutputsLastAudioStaysBeforeTheRestart) {
    PulseTestServer::pactl(
        "load-module module-null-sink sink_name=headset rate=48000 channels=2 norewinds=1");
    auto d = dependencies();
    // A pause the track keeps as a gap, long enough that the player is back on the old output
    // before the capture listens to the new one, even when a busy machine delays the move.
    d.restartDelay = 3s;
    SystemAudioCapture sys(dir_.path(), d);
    sys.start();
    testing::ToneFiles::write(dir_ / "long.wav", 48000, 2, {{4, 500, 0.25}});
    PulseTestServer::run("paplay -d speaker " + (dir_ / "long.wav").string() + " &");
    pump(1500ms);
    testing::DefaultChangeWitness witness;
    PulseTestServer::pactl("set-default-sink headset");
    // The server takes the player along to the new default: it goes on playing on the old output.
    PulseTestServer::run("pactl move-sink-input $(pactl list short sink-inputs | cut -f1) speaker");
    if (!pumpUntil([&] { return sys.recordedOutput() == "headset"; })) {
        if (!witness.announced())
            GTEST_SKIP() << "the sound server announced its new default to no connection";
        FAIL() << "the capture did not follow the new default";
    }
    pump(1000ms);
    sys.stop();

    const std::vector<Tone> found = tones("sys_");
    ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(found);
    EXPECT_NEAR(found[0].frequency, 500, 2.0);
}

} // namespace
} // namespace velnote
