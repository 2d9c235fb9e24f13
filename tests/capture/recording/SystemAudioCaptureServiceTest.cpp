#include "capture/recording/MicrophoneCapture.h"
#include "capture/recording/SystemAudioCapture.h"
#include "platform/audio/AudioServerError.h"
#include "platform/logging/Logger.h"
#include "support/CaptureServiceFixture.h"
#include "support/DefaultChangeWitness.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>
#include <map>
#include <string_view>

namespace velnote {
namespace {
using namespace std::chrono_literals;
using testing::FeedRecorder;
using testing::PulseTestServer;

class SystemAudioCaptureServiceTest : public testing::CaptureServiceFixture {
  protected:
    // Polls (running the main thread meanwhile) until `done()`.
    template <class Done> bool eventually(Done done) { return pumpUntil(done); }

    static std::size_t streamsOnServer() {
        platform::PulseClient client;
        client.connect();
        return client.sourceOutputs().size();
    }

    static double rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
        double sum = 0;
        for (std::size_t i = from; i < to; ++i)
            sum += samples[i] * samples[i];
        return std::sqrt(sum / static_cast<double>(to - from));
    }
    // The median RMS of the stretch's 50 ms windows: the click of a block PipeWire's null sink drops
    // on a busy machine stays in one window, where a fault would be in all of them.
    static double medianRms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
        std::vector<double> windows;
        for (std::size_t at = from; at + 800 <= to; at += 800)
            windows.push_back(rms(samples, at, at + 800));
        std::nth_element(windows.begin(), windows.begin() + windows.size() / 2, windows.end());
        return windows[windows.size() / 2];
    }

    // A tone of `seconds` into the microphone's sink, then into the speaker.
    void playOnBoth(double seconds) {
        play("mic", 16000, 1, {{seconds, 440, 0.25}});
        play("speaker", 48000, 2, {{seconds, 440, 0.25}});
    }

    // Whether lines starting with `text` were written, none of them twice.
    static ::testing::AssertionResult writtenOnce(const platform::LogCapture& log, std::string_view text) {
        std::map<std::string, int> lines;
        for (const auto& record : log.records())
            if (record.message.starts_with(text))
                ++lines[record.message];
        for (const auto& [line, count] : lines)
            if (count > 1)
                return ::testing::AssertionFailure() << count << " times: " << line;
        if (lines.empty())
            return ::testing::AssertionFailure() << "never written";
        return ::testing::AssertionSuccess();
    }

    static constexpr double kToneShare = 16000 * 0.922; // samples above 0.03 per second of a 0.25 tone
};

TEST_F(SystemAudioCaptureServiceTest, ToneAboveSixteenKilohertzNyquistComesOutSilent) {
    FeedRecorder feed;
    {
        SystemAudioCapture capture(dir_.path(), dependencies());
        capture.onAudioBuffer = std::ref(feed);
        capture.start();
        play("speaker", 48000, 2, {{1.0, 12000, 0.5}, {1.0, 440, 0.5}});
        capture.stop();
    }
    const auto samples = feed.samples();
    const auto firstLoud =
        std::find_if(samples.begin(), samples.end(), [](float s) { return std::abs(s) > 0.1f; });
    ASSERT_NE(firstLoud, samples.end()) << "the in-band tone never arrived";
    const auto at = static_cast<std::size_t>(firstLoud - samples.begin());
    ASSERT_GT(at, 16000u);
    // The middle of the 12 kHz second, away from its start and end.
    EXPECT_LT(medianRms(samples, at - 12000, at - 4000),
              0.0005); // below -66 dBFS; folded back it would be -9
    EXPECT_NEAR(medianRms(samples, at + 4000, at + 12000), 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_EQ(feed.formats.front(), (platform::AudioFormat{16000, 1}));
}

TEST_F(SystemAudioCaptureServiceTest, SwitchingTheDefaultOutputRetargetsTheStream) {
    platform::LogCapture log;
    SystemAudioCapture capture(dir_.path(), dependencies());
    capture.start();
    EXPECT_EQ(capture.recordedOutput(), "speaker");

    PulseTestServer::pactl(
        "load-module module-null-sink sink_name=headset rate=44100 channels=2 norewinds=1");
    testing::DefaultChangeWitness witness;
    PulseTestServer::pactl("set-default-sink headset");
    if (!eventually([&] { return capture.recordedOutput() == "headset"; })) {
        if (!witness.announced())
            GTEST_SKIP() << "the sound server announced its new default to no connection";
        FAIL() << "the server announced the new default, the capture did not follow";
    }
    EXPECT_TRUE(log.contains("[SysCapture] default output device changed, restarting stream"));
    EXPECT_TRUE(log.contains("[SysCapture] stream restarted after device change"));

    play("headset", 44100, 2, {{1.0, 440, 0.25}});
    play("speaker", 48000, 2, {{1.0, 440, 0.25}}); // no longer recorded
    capture.stop();
    EXPECT_TRUE(toneCounted(loudSamples(chunks("sys_"), 1000), kToneShare, kToneShare * 0.03));
    EXPECT_TRUE(alerts_->messages.empty());
}

// The journal keeps every line: a server gone for hours must not leave one per attempt.
TEST_F(SystemAudioCaptureServiceTest, LosingTheServerAlertsAndLogsOnceAndBothCapturesComeBackWithIt) {
    platform::LogCapture log;
    MicrophoneCapture mic(dir_.path(), "mic.monitor", 0, dependencies());
    SystemAudioCapture sys(dir_.path(), dependencies());
    mic.start();
    sys.start();
    playOnBoth(0.5);

    server_.stop();
    ASSERT_TRUE(eventually([&] { return alerts_->messages.size() >= 2; }));
    pump(1000ms); // several attempts to come back fail meanwhile, unannounced
    std::sort(alerts_->messages.begin(), alerts_->messages.end());
    EXPECT_EQ(alerts_->messages, (std::vector<std::string>{
                                     "Microphone recording stopped: the sound server cannot be reached or "
                                     "refused the recording. It resumes by itself as soon as it can.",
                                     "System audio recording stopped: the sound server cannot be reached or "
                                     "refused the recording. It resumes by itself as soon as it can."}));
    std::vector<std::string> notices;
    auto token = state_.observe(AppStateField::statusMessage,
                                [&](AppStateField) { notices.push_back(state_.statusMessage()); });

    server_.start();
    ASSERT_TRUE(eventually([&] { return sys.recordedOutput() == "speaker" && streamsOnServer() == 2; }));
    ASSERT_TRUE(eventually([&] { return notices.size() == 2; }));
    std::sort(notices.begin(), notices.end());
    EXPECT_EQ(notices,
              (std::vector<std::string>{"Microphone recording resumed.", "System audio recording resumed."}));
    playOnBoth(0.5);
    mic.stop();
    sys.stop();
    pump(100ms);

    EXPECT_EQ(alerts_->messages.size(), 2u);
    for (const std::string_view failure :
         {"[MicCapture] start error", "[MicCapture] restart failed", "SystemAudioCapture start error",
          "[SysCapture] restart capture failed"})
        EXPECT_TRUE(writtenOnce(log, failure)) << failure;
    EXPECT_TRUE(log.contains("[MicCapture] stream restarted after"));
    EXPECT_TRUE(log.contains("[SysCapture] stream restarted after"));
    // Both halves of each side are there: nothing was overwritten by the restart.
    EXPECT_TRUE(toneCounted(loudSamples(chunks("mic_"), 1000), kToneShare, kToneShare * 0.03));
    EXPECT_TRUE(toneCounted(loudSamples(chunks("sys_"), 1000), kToneShare, kToneShare * 0.03));
}

// A server that stalls through a restart keeps the connection but refuses the new stream: the
// capture asks again until it answers, as it does when the connection is lost.
TEST_F(SystemAudioCaptureServiceTest, AServerThatStallsThroughARestartIsAskedAgainUntilItAnswers) {
    auto d = dependencies();
    d.server.timeout = 300ms;
    SystemAudioCapture capture(dir_.path(), d);
    capture.start();

    server_.freeze();
    capture.manualRestart();
    EXPECT_EQ(capture.recordedOutput(), "");
    server_.thaw();
    ASSERT_TRUE(eventually([&] { return capture.recordedOutput() == "speaker"; }));
    play("speaker", 48000, 2, {{0.5, 440, 0.25}});
    capture.stop();
    EXPECT_TRUE(toneCounted(loudSamples(chunks("sys_"), 1000), 0.5 * kToneShare, 0.5 * kToneShare * 0.03));
}

// The tracks' time is the clock's: a stretch without a server, one with the devices suspended (by
// the user's mixer or a power-saving service: the streams stay open and deliver nothing) and one of
// full disk leave later audio at its real time on both tracks, within a second.
TEST_F(SystemAudioCaptureServiceTest, AfterAServerOutageASuspensionAndAFullDiskAudioKeepsItsRealTime) {
    const auto begun = std::chrono::steady_clock::now();
    MicrophoneCapture mic(dir_.path(), "mic.monitor", 0, dependencies());
    SystemAudioCapture sys(dir_.path(), dependencies());
    mic.start();
    sys.start();
    playOnBoth(0.5);

    server_.stop();
    pump(2500ms);
    server_.start();
    ASSERT_TRUE(eventually([&] { return sys.recordedOutput() == "speaker" && streamsOnServer() == 2; }));
    PulseTestServer::pactl("suspend-sink mic 1");
    PulseTestServer::pactl("suspend-sink speaker 1");
    pump(3000ms);
    PulseTestServer::pactl("suspend-sink mic 0");
    PulseTestServer::pactl("suspend-sink speaker 0");
    {
        testing::FileSizeLimit full;
        full.set(100); // room for a chunk's header, none for its audio
        pump(2000ms);
    }
    // Each tone's own start, taken as it is played: on a busy machine the first one's player
    // ends later than its length, which an assumed start of the second would count against it.
    const auto sinceBegun = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    };
    const double micPlayedAt = sinceBegun();
    play("mic", 16000, 1, {{0.5, 440, 0.25}});
    const double sysPlayedAt = sinceBegun();
    play("speaker", 48000, 2, {{0.5, 440, 0.25}});
    mic.stop();
    sys.stop();

    const auto micEnd = loudAt("mic_", true);
    const auto sysEnd = loudAt("sys_", true);
    ASSERT_TRUE(micEnd && sysEnd);
    EXPECT_NEAR(*micEnd - 0.5, micPlayedAt, 1.0);
    EXPECT_NEAR(*sysEnd - 0.5, sysPlayedAt, 1.0);
}

TEST_F(SystemAudioCaptureServiceTest, AfterAFailedStartTheCaptureBeginsWhenTheServerComesWithoutOverwriting) {
    std::filesystem::create_directories(dir_ / "audio");
    testing::WavFixtures::writeConstant(dir_ / "audio" / "sys_0000.wav", 100,
                                        1234); // an earlier start's chunk
    server_.stop();

    SystemAudioCapture capture(dir_.path(), dependencies());
    EXPECT_THROW(capture.start(), platform::AudioServerError);
    server_.start();
    ASSERT_TRUE(eventually([&] { return capture.recordedOutput() == "speaker"; }));
    play("speaker", 48000, 2, {{0.5, 440, 0.25}});
    capture.stop();
    pump(100ms);

    const auto all = chunks("sys_");
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0].name, "sys_0000.wav");
    EXPECT_EQ(all[0].wav.samples, std::vector<short>(100, 1234));
    EXPECT_TRUE(toneCounted(loudSamples(all, 1000), 0.5 * kToneShare + 100, 0.5 * kToneShare * 0.03));
    EXPECT_TRUE(alerts_->messages.empty()); // the failed start is the recording controller's to show
}

TEST_F(SystemAudioCaptureServiceTest, ManualRestartKeepsTheChunkAndStopDuringThePauseStartsNothing) {
    SystemAudioCapture capture(dir_.path(), dependencies(160000));
    capture.start();
    play("speaker", 48000, 2, {{0.3, 440, 0.25}});
    capture.manualRestart();
    EXPECT_EQ(capture.recordedOutput(), "speaker");
    play("speaker", 48000, 2, {{0.3, 440, 0.25}});

    // A restart under way when the capture stops gives up without a stream.
    std::thread restarting([&] { capture.manualRestart(); });
    std::this_thread::sleep_for(100ms);
    capture.stop();
    restarting.join();
    EXPECT_EQ(capture.recordedOutput(), "");
    // The server drops a closed stream from its list a moment later (PipeWire's, on a busy
    // machine, after the next client has asked): one left open would stay.
    EXPECT_TRUE(eventually([] { return streamsOnServer() == 0; }));

    const auto all = chunks("sys_");
    ASSERT_EQ(all.size(), 1u); // one chunk across the restart
    EXPECT_TRUE(toneCounted(loudSamples(all, 1000), 0.6 * kToneShare, 0.6 * kToneShare * 0.03));
}

} // namespace
} // namespace velnote
