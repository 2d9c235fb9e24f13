#include "capture/recording/MicrophoneCapture.h"
#include "capture/recording/SystemAudioCapture.h"
#include "platform/ml/convert/support/FetchedModels.h"
#include "support/CaptureServiceFixture.h"
#include "support/DefaultChangeWitness.h"
#include "support/EchoMeasures.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {
using testing::EchoMeasures;
using testing::PulseTestServer;

constexpr std::uint32_t kChunkFrames = 160000;
constexpr std::size_t kRate = 16000;
// What the echo path takes off: the loopback's volume of 70 % (-9.3 dB).
constexpr double kEchoPathDb = -9.3;

struct EchoCase {
    const char* name;
    bool farEnd;
    bool nearEnd;
    bool unplug;
    bool switchOutput; // the far end plays on another output, made the default during the recording
    int echoDelayMs;
};

std::ostream& operator<<(std::ostream& out, const EchoCase& c) {
    return out << c.name;
}

// A laptop without headphones: the microphone ("micin", hearing what is played into "mic") hears
// what the default output ("speaker") plays, through a loopback of the server with a delay and a
// loss, besides what is said into it. The far end is played to the default output, as meeting
// applications do; the near end straight into the microphone.
class EchoCancellationServiceTest : public testing::CaptureServiceFixture,
                                    public ::testing::WithParamInterface<EchoCase> {
  protected:
    void SetUp() override {
        const auto librivox = testing::fetchedSpeech("librivox");
        if (!librivox)
            GTEST_SKIP() << testing::kFetchHint;
        farEnd_ = EchoMeasures::readSpeech(*librivox / "sense_and_sensibility_01_austen_64kb-0870.wav");
        const auto more =
            EchoMeasures::readSpeech(*librivox / "sense_and_sensibility_01_austen_64kb-0930.wav");
        farEnd_.insert(farEnd_.end(), more.begin(), more.end());
        nearEnd_ = EchoMeasures::readSpeech(*testing::fetchedSpeech("cards") / "005.wav");
        write(dir_ / "far.wav", farEnd_);
        write(dir_ / "near.wav", nearEnd_);
        // During double talk the near end begins 3 s into the far end. Both players start at once:
        // a stream joining later makes PipeWire's loopback change its delay.
        std::vector<float> later(3 * kRate, 0.0f);
        later.insert(later.end(), nearEnd_.begin(), nearEnd_.end());
        write(dir_ / "near-later.wav", later);

        PulseTestServer::pactl("load-module module-remap-source source_name=micin master=mic.monitor");
        PulseTestServer::pactl("set-default-source micin");
        addEchoPath("speaker", GetParam().echoDelayMs);
        settings_.set("enableVoiceProcessing", platform::SettingsValue(true));
    }

    // What `output` plays, heard by the microphone after `delayMs` at 70 %.
    static void addEchoPath(const std::string& output, int delayMs) {
        PulseTestServer::pactl("load-module module-loopback source=" + output +
                               ".monitor sink=mic latency_msec=" + std::to_string(delayMs) +
                               " source_dont_move=true sink_dont_move=true");
        PulseTestServer::run("for i in $(pactl list short sink-inputs | cut -f1); do "
                             "pactl set-sink-input-volume $i 70%; done");
    }

    static void write(const std::filesystem::path& path, const std::vector<float>& samples) {
        std::vector<short> pcm(samples.size());
        std::transform(samples.begin(), samples.end(), pcm.begin(),
                       [](float s) { return static_cast<short>(std::clamp(s, -1.0f, 1.0f) * 32767); });
        testing::WavFixtures::writePcm16(path, pcm);
    }

    // A whole track from its chunks, each at its place; what has no chunk is silence.
    std::vector<float> track(const std::string& prefix) const {
        std::vector<float> whole;
        for (const auto& chunk : chunks(prefix)) {
            const std::size_t at = std::stoul(chunk.name.substr(prefix.size(), 4)) * kChunkFrames;
            whole.resize(std::max(whole.size(), at + chunk.wav.samples.size()), 0.0f);
            for (std::size_t i = 0; i < chunk.wav.samples.size(); ++i)
                whole[at + i] = static_cast<float>(chunk.wav.samples[i]) / 32768.0f;
        }
        return whole;
    }

    static double energyIn(const std::vector<float>& track, std::size_t from, std::size_t to) {
        from = std::min(from, track.size());
        return EchoMeasures::energy(std::span(track).subspan(from, std::min(to, track.size()) - from));
    }

    // Told as a notice of the recording, never an alert.
    std::size_t noInputNotices() {
        const auto notices = state_.recordingNotices();
        return static_cast<std::size_t>(
            std::count(notices.begin(), notices.end(),
                       "No microphone is connected. The microphone track records nothing until one is "
                       "connected; system audio is still recorded."));
    }

    std::vector<float> farEnd_;
    std::vector<float> nearEnd_;
};

TEST_P(EchoCancellationServiceTest, TheFarEndIsTakenOutOfTheMicrophoneAndTheNearEndKept) {
    const EchoCase& c = GetParam();
    platform::PulseClient client;
    client.connect();
    std::vector<std::string> sourcesBefore;
    for (const auto& source : client.sources())
        sourcesBefore.push_back(source.name);
    const auto sourcesAdded = [&] {
        std::vector<std::string> added;
        for (const auto& source : client.sources())
            if (std::count(sourcesBefore.begin(), sourcesBefore.end(), source.name) == 0)
                added.push_back(source.name);
        return added;
    };
    {
        MicrophoneCapture mic(dir_.path(), std::nullopt, 0, dependencies(kChunkFrames));
        SystemAudioCapture sys(dir_.path(), dependencies(kChunkFrames));
        sys.onPlayedAudio = [&mic](std::uint64_t position, std::span<const float> samples) {
            mic.addPlayedAudio(position, samples);
        };
        const auto begun = std::chrono::steady_clock::now();
        mic.start();
        sys.start();
        ASSERT_TRUE(mic.voiceProcessingEnabled());
        if (c.switchOutput) {
            PulseTestServer::pactl("load-module module-null-sink sink_name=headset rate=48000 channels=2 "
                                   "norewinds=1");
            sourcesBefore.push_back("headset.monitor");
            addEchoPath("headset", 250);
            testing::DefaultChangeWitness witness;
            PulseTestServer::pactl("set-default-sink headset");
            if (!pumpUntil([&] { return sys.recordedOutput() == "headset"; })) {
                if (!witness.announced())
                    GTEST_SKIP() << "the sound server announced its new default to no connection";
                FAIL() << "the server announced the new default, the capture did not follow";
            }
        }
        const double playedAt =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        // Played to the default output, as meeting applications do.
        const std::string far = "paplay " + (dir_ / "far.wav").string();
        const std::string near = "paplay -d mic " + (dir_ / "near.wav").string();
        if (c.farEnd && c.nearEnd)
            PulseTestServer::run(far + " & paplay -d mic " + (dir_ / "near-later.wav").string() + "; wait");
        else
            PulseTestServer::run(c.farEnd ? far : near);
        pump(std::chrono::milliseconds(500));
        if (c.unplug) {
            PulseTestServer::pactl("unload-module module-remap-source");
            // Told whatever voice processing is, and nothing of the capture's became a device.
            EXPECT_TRUE(pumpUntil([&] { return noInputNotices() == 1; }));
            EXPECT_TRUE(alerts_->messages.empty());
            EXPECT_TRUE(sourcesAdded().empty());
            const std::string fallback = client.serverInfo().defaultSourceName;
            EXPECT_TRUE(fallback.empty() || fallback == "@DEFAULT_SOURCE@" ||
                        std::count(sourcesBefore.begin(), sourcesBefore.end(), fallback) == 1)
                << fallback;
        } else {
            EXPECT_TRUE(sourcesAdded().empty());
            EXPECT_EQ(client.serverInfo().defaultSourceName, "micin");
        }
        mic.stop();
        sys.stop();

        const auto micTrack = track("mic_");
        const auto sysTrack = track("sys_");
        if (c.farEnd) {
            // The far end lands on the system track when it was played, and its echo leaves the
            // microphone's track from two seconds on (the echo path alone takes off 9.3 dB).
            const auto played = EchoMeasures::fit(sysTrack, farEnd_);
            EXPECT_NEAR(static_cast<double>(played.offset) / kRate, playedAt, 1.0);
            const std::size_t start = static_cast<std::size_t>(played.offset);
            // During double talk the near end is there too: from its end on only.
            const std::size_t from = start + (c.nearEnd ? 7 : 2) * kRate;
            const std::size_t to = start + farEnd_.size();
            // The echo path is a loopback of the server, which on a busy machine may fall behind and
            // play the echo later from then on; the canceller needs a moment to measure the new
            // delay. So the echo must be out in two thirds of the half seconds, not in all of them.
            std::vector<double> echoLeft;
            for (std::size_t at = from; at + kRate / 2 <= to; at += kRate / 2)
                echoLeft.push_back(EchoMeasures::decibels(energyIn(micTrack, at, at + kRate / 2) /
                                                          energyIn(sysTrack, at, at + kRate / 2)));
            const auto removed = std::count_if(echoLeft.begin(), echoLeft.end(),
                                               [](double left) { return left < kEchoPathDb - 12; });
            EXPECT_GE(3 * removed, 2 * static_cast<std::ptrdiff_t>(echoLeft.size()))
                << "echo left in each half second (dB): " << ::testing::PrintToString(echoLeft);
        }
        if (c.nearEnd) {
            // The near end keeps its level and its time on the track. Alone, it is all the track
            // holds (PipeWire's null sink may drop a quarter of it on a busy machine, -1.25 dB); with
            // the far end, its part of the track: PipeWire's loopback may change its delay then, and
            // the canceller holds the near end down a little until it has measured the new one.
            const auto spoken = EchoMeasures::fit(micTrack, nearEnd_);
            const double kept =
                EchoMeasures::decibels((c.farEnd ? spoken.partEnergy : EchoMeasures::energy(micTrack)) /
                                       EchoMeasures::energy(nearEnd_));
            EXPECT_GT(kept, c.farEnd ? -10 : -2) << "near end at " << kept << " dB";
            EXPECT_LT(kept, 1) << "near end at " << kept << " dB";
            EXPECT_NEAR(static_cast<double>(spoken.offset) / kRate, playedAt + (c.farEnd ? 3 : 0), 1.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EchoCancellationServiceTest,
                         ::testing::Values(EchoCase{"FarEndOnly", true, false, false, false, 300},
                                           EchoCase{"NearEndOnly", false, true, false, false, 50},
                                           EchoCase{"DoubleTalk", true, true, false, false, 150},
                                           EchoCase{"DefaultOutputChanged", true, false, false, true, 100},
                                           EchoCase{"MicrophoneUnplugged", true, false, true, false, 150}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velnote
