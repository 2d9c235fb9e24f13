#include "capture/recording/MicrophoneCapture.h"
#include "support/CaptureServiceFixture.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {

struct SourceFormat {
    const char* name;
    const char* sinkArguments; // of module-null-sink
};

void PrintTo(const SourceFormat& format, std::ostream* out) {
    *out << format.sinkArguments;
}

bool loud(short sample) {
    return std::abs(sample) > 1000;
}

// Sources of the rates, channel counts and sample formats sound hardware offers, recorded as the
// microphone: a second of tone keeps its length and pitch in the chunks.
class SourceFormatsServiceTest : public testing::CaptureServiceFixture,
                                 public ::testing::WithParamInterface<SourceFormat> {
  protected:
    std::vector<short> track() const {
        std::vector<short> samples;
        for (const auto& chunk : chunks("mic_"))
            samples.insert(samples.end(), chunk.wav.samples.begin(), chunk.wav.samples.end());
        return samples;
    }

    // The pitch between the first and the last loud sample.
    static double loudPartFrequency(const std::vector<short>& s) {
        const auto from = static_cast<std::size_t>(std::find_if(s.begin(), s.end(), loud) - s.begin());
        const auto to =
            s.size() - static_cast<std::size_t>(std::find_if(s.rbegin(), s.rend(), loud) - s.rbegin());
        return toneFrequency(s, from, to);
    }
};

TEST_P(SourceFormatsServiceTest, AToneKeepsItsLengthPitchAndLevel) {
    testing::PulseTestServer::pactl(std::string("load-module module-null-sink sink_name=odd norewinds=1 ") +
                                    GetParam().sinkArguments);
    {
        MicrophoneCapture mic(dir_.path(), "odd.monitor", 0, dependencies(160000));
        mic.start();
        play("odd", 48000, 2, {{1.0, 440, 0.25}});
        mic.stop();
    }
    const auto samples = track();
    // A second of the 0.25 tone is above the threshold for 92 % of the time; through a source of
    // many channels of which only the front two carry it (PipeWire does not spread stereo over the
    // others), as loud as through a stereo one.
    EXPECT_TRUE(toneCounted(static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), loud)),
                            16000 * 0.922, 600));
    EXPECT_NEAR(loudPartFrequency(samples), 440, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SourceFormatsServiceTest,
    ::testing::Values(SourceFormat{"Mono8kHzALaw", "rate=8000 channels=1 format=alaw"},
                      SourceFormat{"Mono8kHzU8", "rate=8000 channels=1 format=u8"},
                      SourceFormat{"Three11kHz", "rate=11025 channels=3"},
                      SourceFormat{"Stereo44kHzS24", "rate=44100 channels=2 format=s24le"},
                      SourceFormat{"Four96kHzS32", "rate=96000 channels=4 format=s32le"},
                      SourceFormat{"Stereo192kHz", "rate=192000 channels=2"},
                      SourceFormat{"Eight48kHzS16", "rate=48000 channels=8 format=s16le"},
                      SourceFormat{"ThirtyTwo96kHz", "rate=96000 channels=32"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velnote
