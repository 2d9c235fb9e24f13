#include "engine/diarization/pipeline/Pitches.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

namespace diarith {
namespace {

constexpr double kRate = 16000.0;

// A voice's harmonics: every multiple of the fundamental (from `lowest` Hz up to 3.4 kHz), each
// at 1/h of the first's level. `hertz` gives the fundamental at each sample.
template <class Pitch>
std::vector<float> harmonics(std::size_t samples, Pitch hertz, float level = 0.3f, double lowest = 0.0) {
    std::vector<float> out(samples, 0.0f);
    double phase = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        const double f0 = hertz(i);
        phase += 2.0 * std::numbers::pi * f0 / kRate;
        for (int h = 1; h * f0 <= 3400.0; ++h) {
            if (h * f0 >= lowest)
                out[i] += static_cast<float>(level / h * std::sin(h * phase));
        }
    }
    return out;
}

std::vector<float> steady(double hertz, float level = 0.3f, double lowest = 0.0) {
    return harmonics(
        1024, [hertz](std::size_t) { return hertz; }, level, lowest);
}

std::vector<float> mixed(std::vector<float> a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}

// A voice on a telephone line whose odd harmonics are half as strong as its even ones: the first
// series found is at twice its fundamental, and the odd harmonics are left.
std::vector<float> oddHalfOnTheLine(double hertz) {
    std::vector<float> out(1024, 0.0f);
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (int h = 2; h * hertz <= 3400.0; ++h) {
            const double level = (h % 2 == 1 ? 0.15 : 0.3) / h;
            if (h * hertz >= 300.0)
                out[i] += static_cast<float>(
                    level * std::sin(2.0 * std::numbers::pi * h * hertz * static_cast<double>(i) / kRate));
        }
    }
    return out;
}

bool near(float hertz, double expected) {
    return std::fabs(hertz / expected - 1.0) < 0.03;
}

TEST(PitchesTest, TwoVoicesAtOnceHoldTwoSeries) {
    Pitches::PitchAnalyser analyser;
    struct Case {
        std::string name;
        std::vector<float> samples;
        double first, second; // 0: any
        bool two;
    };
    const std::vector<Case> cases{
        {"a man", steady(110.0), 110.0, 0.0, false},
        {"a woman", steady(215.0), 215.0, 0.0, false},
        {"a man and a woman", mixed(steady(110.0), steady(185.0)), 0.0, 0.0, true},
        {"two women", mixed(steady(190.0), steady(247.0)), 0.0, 0.0, true},
        {"a man under a louder woman", mixed(steady(110.0, 0.12f), steady(185.0, 0.3f)), 185.0, 110.0, true},
        // On a telephone line the fundamental and its second harmonic are gone: what is left is one
        // voice still, whichever multiple of its fundamental is found first.
        {"a man on the line", steady(110.0, 0.3f, 300.0), 0.0, 0.0, false},
        {"odd harmonics left beside the even ones", oddHalfOnTheLine(150.0), 300.0, 0.0, false},
        {"odd harmonics left beside the even ones, higher", oddHalfOnTheLine(200.0), 400.0, 0.0, false},
    };
    for (const auto& c : cases) {
        const auto series = analyser.analyse(c.samples);
        if (c.first > 0.0) {
            EXPECT_TRUE(near(series.firstHertz, c.first)) << c.name << ": " << series.firstHertz;
        }
        if (c.second > 0.0) {
            EXPECT_TRUE(near(series.secondHertz, c.second)) << c.name << ": " << series.secondHertz;
        }
        if (c.two) {
            EXPECT_GT(series.strength(), 0.2f) << c.name;
        } else {
            EXPECT_LT(series.strength(), 0.05f) << c.name;
        }
    }
    EXPECT_EQ(analyser.analyse(std::vector<float>(1024, 0.0f)).first, 0.0f);
    EXPECT_EQ(analyser.analyse({}).first, 0.0f);
}

TEST(PitchesTest, APitchThatMovesIsOneSeries) {
    // One voice gliding from 110 to 230 Hz over two seconds, then another voice joining it.
    const std::size_t second = 16000;
    auto audio = harmonics(3 * second, [](std::size_t i) {
        return 110.0 + 120.0 * std::min(1.0, static_cast<double>(i) / (2.0 * kRate));
    });
    const auto joined = harmonics(3 * second, [](std::size_t) { return 150.0; });
    for (std::size_t i = 2 * second + 8000; i < audio.size(); ++i)
        audio[i] += joined[i];
    const std::int64_t frames = static_cast<std::int64_t>(audio.size()) / 512;
    Pitches::Settings onlyAsked; // no frames heard apart from the ones asked for
    onlyAsked.backgroundFrames = 0;
    const auto strengths =
        Pitches::secondSeries(audio, 512, frames, {{0, 60}, {70, frames}}, onlyAsked).strengths;
    ASSERT_EQ(strengths.size(), static_cast<std::size_t>(frames));
    float glide = 0.0f, both = 1.0f;
    for (std::int64_t f = 0; f < frames; ++f) {
        const float s = strengths[static_cast<std::size_t>(f)];
        if (f >= 60 && f < 70) {
            EXPECT_TRUE(std::isnan(s)) << "frame " << f << " was not asked for";
        } else if (f * 512 + 1024 < 2 * static_cast<std::int64_t>(second) && std::isfinite(s)) {
            glide = std::max(glide, s);
        } else if (f * 512 > 2 * static_cast<std::int64_t>(second) + 8512 && f + 2 < frames &&
                   std::isfinite(s)) {
            both = std::min(both, s);
        }
    }
    EXPECT_LT(glide, 0.1f);
    EXPECT_GT(both, 0.3f);
}

TEST(PitchesTest, UnvoicedAndUnmeasuredFramesHaveNoStrength) {
    // Half a second of a voice, then half a second of silence.
    auto audio = harmonics(8000, [](std::size_t) { return 130.0; });
    audio.resize(16000, 0.0f);
    const auto strengths = Pitches::secondSeries(audio, 512, 31, {{0, 31}}).strengths;
    EXPECT_TRUE(std::isfinite(strengths[5]));
    EXPECT_TRUE(std::isnan(strengths[25]));
    EXPECT_TRUE(std::isnan(Pitches::secondSeries(audio, 512, 31, {}).strengths[5]));
    EXPECT_EQ(Pitches::secondSeries(audio, 0, 31, {{0, 31}}).strengths.size(), 31u);
    // Frames asked for besides the ranges are measured too; the rest stay unmeasured.
    Pitches::Settings onlyAsked;
    onlyAsked.backgroundFrames = 0;
    const auto also = Pitches::secondSeries(audio, 512, 31, {{0, 3}}, onlyAsked, {{4, 31}}).strengths;
    EXPECT_TRUE(std::isfinite(also[5]));
    EXPECT_TRUE(std::isnan(also[3]));
    EXPECT_TRUE(std::isnan(also[25]));
}

// Frames [from, to) of strengths, the ones measured.
std::vector<float> measuredIn(const std::vector<float>& strengths, std::int64_t from, std::int64_t to) {
    std::vector<float> out;
    for (auto f = from; f < to; ++f) {
        if (std::isfinite(strengths[static_cast<std::size_t>(f)]))
            out.push_back(strengths[static_cast<std::size_t>(f)]);
    }
    return out;
}

TEST(PitchesTest, ASteadyBackgroundIsNoSecondVoice) {
    // Six seconds of a man's voice gliding between 100 and 135 Hz over two steady notes (294 and
    // 349 Hz) a little quieter; in the last second and a half a woman gliding around 200 Hz joins
    // him. Frames 60-187 are judged; the background is learnt from the others.
    const std::size_t samples = 6 * 16000;
    auto audio = harmonics(samples, [](std::size_t i) {
        return 105.0 + 10.0 * std::sin(2.0 * std::numbers::pi * 0.7 * static_cast<double>(i) / kRate);
    });
    for (const double note : {294.0, 349.0})
        audio = mixed(audio, harmonics(
                                 samples, [note](std::size_t) { return note; }, 0.12f));
    const auto woman = harmonics(samples, [](std::size_t i) {
        return 170.0 + 10.0 * std::sin(2.0 * std::numbers::pi * 1.1 * static_cast<double>(i) / kRate);
    });
    const std::size_t joins = samples - 24000;
    auto both = audio;
    for (std::size_t i = joins; i < samples; ++i)
        both[i] += woman[i];
    const std::int64_t frames = static_cast<std::int64_t>(samples) / 512;
    const std::int64_t together = static_cast<std::int64_t>(joins) / 512 + 3;

    // Heard as a second voice, the notes give most frames a strength of 0.15-0.3.
    auto alone = measuredIn(Pitches::secondSeries(audio, 512, frames, {{60, frames}}).strengths, 60, frames);
    ASSERT_GT(alone.size(), 40u);
    std::sort(alone.begin(), alone.end());
    EXPECT_LT(alone[alone.size() * 9 / 10], 0.05f) << "the notes heard as a second voice";

    const auto strengths = Pitches::secondSeries(both, 512, frames, {{60, frames}}).strengths;
    const auto before = measuredIn(strengths, 60, together - 6);
    auto after = measuredIn(strengths, together, frames);
    ASSERT_GT(before.size(), 40u);
    ASSERT_GT(after.size(), 5u);
    std::sort(after.begin(), after.end());
    EXPECT_GT(after[after.size() / 2], 0.3f) << "the woman is lost under the notes";
}

TEST(PitchesTest, SteadyPitchesAreTheBackgroundsNotTheVoices) {
    // Series heard apart from the changes: a voice gliding over 100-140 Hz in every one, and in
    // some a steady note at 294 Hz.
    const auto heard = [](int withNote, int of) {
        std::vector<Pitches::TwoSeries> out;
        for (int i = 0; i < of; ++i) {
            const auto voice = static_cast<float>(100.0 + 40.0 * (i % 97) / 97.0);
            out.push_back({voice, 1.0f, i < withNote ? 294.0f : 0.0f, 0.3f, 0.0f});
        }
        return out;
    };
    const auto isNote = [](const std::vector<float>& pitches) {
        return pitches.size() == 1 && near(pitches[0], 294.0);
    };
    EXPECT_TRUE(isNote(Pitches::steadyPitches(heard(300, 1000))));
    EXPECT_TRUE(isNote(Pitches::steadyPitches(heard(20, 1000)))) << "a note held in 2 % of the frames";
    EXPECT_TRUE(Pitches::steadyPitches(heard(5, 1000)).empty()) << "a note held in 0.5 % of the frames";
    EXPECT_TRUE(Pitches::steadyPitches(heard(0, 1000)).empty()) << "a gliding voice alone";
    EXPECT_TRUE(Pitches::steadyPitches({}).empty());
}

TEST(PitchesTest, AWindowOverTwoVoicesHoldsAStrongerSecondSeries) {
    // Three seconds of a voice gliding around 130 Hz, three seconds of it with a second voice
    // around 210 Hz, one second of silence; windows of 1.6 s every 0.4 s, measured every 0.1 s.
    const std::size_t second = 16000;
    const auto glide = [](double centre) {
        return [centre](std::size_t i) {
            return centre * (1.0 + 0.08 * std::sin(static_cast<double>(i) / 9000.0));
        };
    };
    auto audio = harmonics(6 * second, glide(130.0));
    const auto other = harmonics(3 * second, glide(210.0), 0.25f);
    for (std::size_t i = 0; i < other.size(); ++i)
        audio[3 * second + i] += other[i];
    audio.resize(7 * second, 0.0f);
    std::vector<std::int64_t> starts;
    for (std::int64_t start = 0; start + 25600 <= static_cast<std::int64_t>(audio.size()); start += 6400)
        starts.push_back(start);
    const auto strengths = Pitches::windowStrengths(audio, starts, 25600, 1600);
    ASSERT_EQ(strengths.size(), starts.size());
    const float one = strengths[1];   // 0.4-2.0 s: one voice
    const float both = strengths[10]; // 4.0-5.6 s: two voices
    EXPECT_TRUE(std::isfinite(one));
    EXPECT_LT(one, 0.05f);
    EXPECT_GT(both, 0.2f);
    EXPECT_TRUE(
        std::isnan(Pitches::windowStrengths(std::vector<float>(7 * second, 0.0f), starts, 25600, 1600)[1]));
    // Nothing to measure: no windows, no hop, a window past the end.
    EXPECT_TRUE(Pitches::windowStrengths(audio, {}, 25600, 1600).empty());
    EXPECT_TRUE(std::isnan(Pitches::windowStrengths(audio, starts, 25600, 0)[1]));
    EXPECT_TRUE(std::isnan(Pitches::windowStrengths(audio, {200000}, 25600, 1600)[0]));
}

} // namespace
} // namespace diarith
