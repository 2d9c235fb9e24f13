#include "capture/recording/CaptureBufferProcessor.h"

#include "audio/AudioChunkNames.h"
#include "audio/support/WavFixtures.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/logging/Logger.h"
#include "support/TempDir.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace velnote {
namespace {
namespace fs = std::filesystem;
using testing::WavFixtures;

class CaptureBufferProcessorTest : public ::testing::Test {
  protected:
    CaptureBufferProcessor& processor(CaptureChannel channel = CaptureChannel::microphone) {
        auto chunks = std::make_unique<AudioChunkSequence>(
            dir_.path(), channel, 0, AudioChunkSequence::Options{.chunkFrames = 100000}, nullptr, nullptr);
        processor_ = std::make_unique<CaptureBufferProcessor>(
            channel, gains_, mutes_, std::move(chunks), [this](float level) { levels_.push_back(level); });
        processor_->setFeed([this](std::span<const float> samples, const platform::AudioFormat& format) {
            EXPECT_EQ(format, (platform::AudioFormat{16000, 1}));
            fed_.insert(fed_.end(), samples.begin(), samples.end());
        });
        return *processor_;
    }
    std::vector<short> written(const std::string& name) const {
        return WavFixtures::read(dir_ / "audio" / name).samples;
    }

    testing::TempDir dir_;
    RecordingRuntimeSettings gains_;
    AudioMuteState mutes_;
    std::unique_ptr<CaptureBufferProcessor> processor_;
    std::vector<float> fed_;
    std::vector<float> levels_;
};

TEST_F(CaptureBufferProcessorTest, GainScalesFileAndFeedClippedAtFullScaleWhileTheMeterSeesItUnclipped) {
    gains_.setMicInputGain(2.0);
    gains_.setSysInputGain(0.5); // the other channel's gain does not apply
    auto& mic = processor();
    const std::vector<float> input{0.25f, 0.6f, -0.7f, 0.0f};
    for (int i = 0; i < 3; ++i)
        mic.process(input, {16000, 1});
    mic.finish();

    EXPECT_EQ(std::vector<float>(fed_.begin(), fed_.begin() + 4),
              (std::vector<float>{0.5f, 1.0f, -1.0f, 0.0f}));
    const std::vector<short> samples = written("mic_0000.wav");
    ASSERT_EQ(samples.size(), 12u);
    EXPECT_NEAR(samples[0], 16384, 1);
    EXPECT_EQ(samples[1], 32767);
    EXPECT_LE(samples[2], -32767);
    ASSERT_EQ(levels_.size(), 1u);
    EXPECT_FLOAT_EQ(levels_[0], InputLevelMeter::normalizedLevel(input, 2.0, InputLevelMeter::kMicMaxGain));
}

// The settings file may hold any positive gain, while the sliders and the meter stop at their
// range: the recording gets the gain the window shows, never a silent track or a square wave, and
// never a gain too large for a float (silence times infinity is not a number).
TEST_F(CaptureBufferProcessorTest, AGainOutsideTheSlidersRangeRecordsAtTheRangesEdge) {
    const struct {
        CaptureChannel channel;
        double gain;
        float applied;
    } cases[] = {{CaptureChannel::microphone, 1e300, 20.0f},
                 {CaptureChannel::microphone, 1000.0, 20.0f},
                 {CaptureChannel::microphone, 1e-300, 0.5f},
                 {CaptureChannel::systemAudio, 1000.0, 3.0f},
                 {CaptureChannel::systemAudio, 0.001, 0.5f}};
    const std::vector<float> input{0.0f, 0.01f, -0.02f};
    for (const auto& c : cases) {
        fed_.clear();
        gains_.setGains(c.gain, c.gain);
        auto& capture = processor(c.channel);
        capture.process(input, {16000, 1});
        capture.finish();
        ASSERT_EQ(fed_.size(), input.size()) << c.gain;
        for (std::size_t i = 0; i < input.size(); ++i)
            EXPECT_FLOAT_EQ(fed_[i], input[i] * c.applied) << c.gain << " at " << i;
        fs::remove_all(dir_ / "audio");
    }
}

TEST_F(CaptureBufferProcessorTest, GainOfOneWritesTheSamplesAsTheyCame) {
    auto& sys = processor(CaptureChannel::systemAudio);
    sys.process({0.1f, -0.2f, 0.3f}, {16000, 1});
    sys.finish();
    EXPECT_EQ(fed_, (std::vector<float>{0.1f, -0.2f, 0.3f}));
    const std::vector<short> samples = written("sys_0000.wav");
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_NEAR(samples[0], 3277, 1);
    EXPECT_NEAR(samples[1], -6554, 1);
    EXPECT_NEAR(samples[2], 9830, 1);
}

TEST_F(CaptureBufferProcessorTest, MutedChannelFeedsNothingWritesSilenceAndMetersZero) {
    for (const CaptureChannel channel : {CaptureChannel::microphone, CaptureChannel::systemAudio}) {
        fed_.clear();
        levels_.clear();
        mutes_.setMicMuted(channel == CaptureChannel::microphone);
        mutes_.setSysMuted(channel == CaptureChannel::systemAudio);
        auto& capture = processor(channel);
        for (int i = 0; i < 3; ++i)
            capture.process(std::vector<float>(1600, 0.5f), {16000, 1});
        ASSERT_TRUE(capture.chunks().currentChunk());
        const fs::path chunk = *capture.chunks().currentChunk();
        EXPECT_EQ(WavFixtures::read(chunk).samples, std::vector<short>(4800, 0));
        capture.finish();

        EXPECT_TRUE(fed_.empty()) << "muted audio reached the live transcription";
        EXPECT_EQ(levels_, std::vector<float>{0.0f});
        EXPECT_FALSE(fs::exists(chunk)) << "a chunk recorded while muted is silent";
    }
}

// The server passes on what an application plays: a sample that is no number is silence and one
// beyond full scale is full scale, for the chunk's loudness as for its file, the meter and the live
// transcription. One NaN in every buffer made the chunk count as silent and be deleted.
TEST_F(CaptureBufferProcessorTest, SamplesThatAreNoNumberCountAsSilence) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto& sys = processor(CaptureChannel::systemAudio);
    for (int i = 0; i < 3; ++i)
        sys.process({0.5f, nan, 0.5f, inf, -inf, 1e38f, -0.5f}, {16000, 1});
    const fs::path chunk = *sys.chunks().currentChunk();
    sys.finish();

    const std::vector<float> accepted{0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 1.0f, -0.5f};
    EXPECT_EQ(std::vector<float>(fed_.begin(), fed_.begin() + 7), accepted);
    ASSERT_TRUE(fs::exists(chunk)) << "a chunk of loud audio was deleted as silent";
    const std::vector<short> samples = written("sys_0000.wav");
    ASSERT_EQ(samples.size(), 21u);
    EXPECT_EQ(samples[1], 0);
    EXPECT_EQ(samples[3], 0);
    EXPECT_EQ(samples[5], 32767);
    EXPECT_EQ(levels_, std::vector<float>{
                           InputLevelMeter::normalizedLevel(accepted, 1.0, InputLevelMeter::kSysMaxGain)});
}

TEST_F(CaptureBufferProcessorTest, ResamplesEachStreamFormatAndFlushesTheTailAtTheEnd) {
    auto& mic = processor();
    std::vector<float> second(48000 * 2);
    for (std::size_t i = 0; i < 48000; ++i)
        second[2 * i] = second[2 * i + 1] = 0.3f * std::sin(2 * M_PI * 440 * i / 48000.0);
    for (std::size_t at = 0; at < second.size(); at += 9600) {
        mic.process({second.begin() + at, second.begin() + at + 9600}, {48000, 2});
    }
    mic.finish();
    EXPECT_NEAR(static_cast<double>(fed_.size()), 16000.0, 2.0);
    // A new stream in another format starts a new resampler.
    fed_.clear();
    mic.process(std::vector<float>(441, 0.2f), {44100, 1});
    mic.finish();
    EXPECT_NEAR(static_cast<double>(fed_.size()), 160.0, 2.0);
}

// A click every second, played at a device rate other than the chunks', comes in
// deliveries of uneven length: on the track every click lies where it was played, in whichever
// chunk that is, so the chunks' places (number times their length) add up to the recording's time.
TEST_F(CaptureBufferProcessorTest, EveryClickLandsAtItsTimeWhateverTheDeliveriesAndRate) {
    constexpr std::uint32_t kChunkFrames = 100000;
    constexpr int kSeconds = 40;
    for (const std::uint32_t rate : {44100u, 22050u, 8000u, 96000u}) {
        SCOPED_TRACE(rate);
        fs::remove_all(dir_ / "audio");
        auto& mic = processor();
        // A steady floor keeps every chunk from counting as silent.
        std::vector<float> played(static_cast<std::size_t>(rate) * kSeconds * 2, 0.02f);
        for (std::size_t k = 1; k < kSeconds; ++k)
            played[k * rate * 2] = played[k * rate * 2 + 1] = 0.8f;
        std::size_t at = 0;
        for (std::size_t n = 0; at < played.size(); ++n) {
            const std::size_t frames =
                std::min<std::size_t>(700 + n * 7919 % 4100, played.size() / 2 - at / 2);
            mic.process({played.begin() + at, played.begin() + at + frames * 2}, {rate, 2});
            at += frames * 2;
        }
        mic.finish();

        std::vector<short> track; // every chunk at its number times its length
        for (std::int64_t number = 0;
             fs::exists(dir_ / "audio" / AudioChunkNames::chunkFileName("mic_", number)); ++number) {
            const std::vector<short> s = written(AudioChunkNames::chunkFileName("mic_", number));
            if ((number + 1) * kChunkFrames <= kSeconds * 16000) {
                EXPECT_EQ(s.size(), kChunkFrames) << "chunk " << number;
            }
            track.resize(static_cast<std::size_t>(number) * kChunkFrames);
            track.insert(track.end(), s.begin(), s.end());
        }
        ASSERT_GE(track.size(), kSeconds * 16000u - 16);
        for (std::size_t k = 1; k < kSeconds; ++k) {
            const auto around = track.begin() + static_cast<std::ptrdiff_t>(k * 16000 - 800);
            const auto loudest = std::max_element(around, around + 1600);
            EXPECT_GT(*loudest, 2000) << "click " << k;
            EXPECT_NEAR(loudest - around, 800, 1) << "click " << k;
        }
    }
}

TEST_F(CaptureBufferProcessorTest, UnconvertibleBuffersAreDroppedWithOneLogLine) {
    platform::LogCapture log;
    auto& mic = processor();
    mic.process({0.5f, 0.5f}, {16000, 0});
    mic.process({0.5f, 0.5f}, {0, 1});
    mic.process({0.5f}, {16000, 1});
    EXPECT_EQ(fed_, std::vector<float>{0.5f});
    int lines = 0;
    for (const auto& record : log.records())
        lines += record.message.find("[MicCapture] failed to convert") == 0;
    EXPECT_EQ(lines, 1);
}

// The played audio is handed on with its place on the track, gaps included; the echo canceller
// holds the microphone back until its reference comes or the stream ends, and what it lets out
// lands where it was heard.
TEST_F(CaptureBufferProcessorTest, PlayedAudioAndCancelledAudioKeepTheirPlacesOnTheTrack) {
    platform::ManualClock clock;
    auto& sys = processor(CaptureChannel::systemAudio);
    sys.keepTimeline(clock);
    std::vector<std::pair<std::uint64_t, std::size_t>> tapped;
    sys.setPlayedAudioTap([&](std::uint64_t position, std::span<const float> samples) {
        tapped.emplace_back(position, samples.size());
    });
    sys.streamStarted();
    sys.process(std::vector<float>(1600, 0.1f), {16000, 1});
    clock.advance(std::chrono::seconds(2));
    sys.streamStarted();
    sys.process(std::vector<float>(1600, 0.1f), {16000, 1});
    EXPECT_EQ(tapped, (std::vector<std::pair<std::uint64_t, std::size_t>>{{0, 1600}, {30400, 1600}}));
    EXPECT_EQ(sys.chunks().position(), 32000u);
    sys.finish();

    fed_.clear();
    auto& mic = processor();
    mic.setEchoCanceller(std::make_shared<platform::EchoCanceller>());
    mic.streamStarted();
    mic.process(std::vector<float>(1600, 0.1f), {16000, 1});
    EXPECT_TRUE(fed_.empty()) << "held until the reference comes";
    mic.endStream();
    EXPECT_EQ(fed_.size(), 1600u);
    EXPECT_EQ(mic.chunks().position(), 1600u);
    mic.finish();
}

// A reader that falls behind gets what the server held for it in a burst and then its live audio;
// what the server dropped meanwhile is kept as a gap, so later audio lands at its real time. A
// stall the server's buffer covered leaves the track as it was.
TEST_F(CaptureBufferProcessorTest, TimeTheServerDroppedWhileTheReaderStalledIsKeptAsAGap) {
    struct Case {
        int stalledSeconds;
        int heldSeconds; // what the server delivers at once when the reader comes back
        double trackSeconds;
    };
    for (const Case& c : {Case{20, 17, 25}, Case{5, 5, 10}}) {
        SCOPED_TRACE(c.stalledSeconds);
        platform::ManualClock clock;
        auto& sys = processor(CaptureChannel::systemAudio);
        const auto start = static_cast<double>(sys.chunks().position());
        sys.keepTimeline(clock);
        sys.streamStarted();
        const auto deliver = [&](int tenths) {
            for (int i = 0; i < tenths; ++i)
                sys.process(std::vector<float>(1600, 0.1f), {16000, 1}, clock.now());
        };
        const auto live = [&](int tenths) {
            for (int i = 0; i < tenths; ++i) {
                clock.advance(std::chrono::milliseconds(100));
                deliver(1);
            }
        };
        live(30);
        clock.advance(std::chrono::seconds(c.stalledSeconds));
        deliver(c.heldSeconds * 10);
        live(20);
        // The resampler holds a few milliseconds back.
        EXPECT_NEAR((static_cast<double>(sys.chunks().position()) - start) / 16000, c.trackSeconds, 0.2);
        sys.finish();
    }
}

// A device whose clock runs slower than the computer's delivers less than the clock's time, all of
// it audio: the track falls behind the clock little by little and must not be cut by silences.
TEST_F(CaptureBufferProcessorTest, ADeviceClockSlowerThanTheComputersAddsNoGap) {
    platform::ManualClock clock;
    auto& sys = processor(CaptureChannel::systemAudio);
    const auto start = static_cast<double>(sys.chunks().position());
    sys.keepTimeline(clock);
    sys.streamStarted();
    // One percent slow, far more than a real device: 1.2 s behind after two minutes.
    for (int i = 0; i < 1200; ++i) {
        clock.advance(std::chrono::milliseconds(100));
        sys.process(std::vector<float>(1584, 0.1f), {16000, 1}, clock.now());
    }
    // Read before the end: a closed chunk's track goes on at the next chunk's start.
    EXPECT_NEAR((static_cast<double>(sys.chunks().position()) - start) / 16000, 118.8, 0.2);
    sys.finish();
}

} // namespace
} // namespace velnote
