#include "platform/audio/EchoCanceller.h"

#include "platform/ml/convert/support/FetchedModels.h"
#include "support/EchoMeasures.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace velnote::platform {
namespace {
using testing::EchoMeasures;

constexpr std::size_t kRate = 16000;
constexpr std::size_t kDelivery = 1600;

std::vector<float> fetched(const std::string& folder, const std::string& name) {
    return EchoMeasures::readSpeech(*testing::fetchedSpeech(folder) / name);
}

// `played` as a microphone hears it `delayMs` later, at `gain`.
std::vector<float> heard(const std::vector<float>& played, int delayMs, float gain) {
    const std::size_t delay = static_cast<std::size_t>(delayMs) * kRate / 1000;
    std::vector<float> out(played.size(), 0.0f);
    for (std::size_t i = delay; i < played.size(); ++i)
        out[i] = gain * (played[i - delay] + 0.3f * (i >= delay + 40 ? played[i - delay - 40] : 0.0f));
    return out;
}

struct Delivered {
    std::vector<float> cleaned;
    std::optional<int> delayMs;
};

// The microphone's and the played audio's deliveries, the played ones `referenceLate` deliveries
// after the microphone's of the same time, as two sound server streams may come.
Delivered deliver(const std::vector<float>& mic, const std::vector<float>& played,
                  std::size_t referenceLate) {
    EchoCanceller canceller;
    Delivered result;
    const std::size_t deliveries = (mic.size() + kDelivery - 1) / kDelivery;
    for (std::size_t d = 0; d < deliveries + referenceLate; ++d) {
        if (d < deliveries) {
            const std::size_t at = d * kDelivery;
            const auto out =
                canceller.process(at, std::span(mic).subspan(at, std::min(kDelivery, mic.size() - at)));
            result.cleaned.insert(result.cleaned.end(), out.begin(), out.end());
        }
        if (d >= referenceLate && (d - referenceLate) * kDelivery < played.size()) {
            const std::size_t at = (d - referenceLate) * kDelivery;
            canceller.addFarEnd(at, std::span(played).subspan(at, std::min(kDelivery, played.size() - at)));
        }
    }
    const auto rest = canceller.flush();
    result.cleaned.insert(result.cleaned.end(), rest.begin(), rest.end());
    result.delayMs = canceller.delayMs();
    return result;
}

class EchoCancellerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::fetchedSpeech("librivox"))
            GTEST_SKIP() << testing::kFetchHint;
    }
};

// The echo of the far end is measured, handed over aligned and removed after the first two
// seconds; the near end alone comes through at its level; every sample comes out once, in order.
TEST_F(EchoCancellerTest, EchoIsRemovedAndTheNearEndKept) {
    const auto farEnd = fetched("librivox", "sense_and_sensibility_01_austen_64kb-0870.wav");
    const auto nearEnd = fetched("cards", "005.wav");
    struct Case {
        int delayMs;
        std::size_t referenceLate;
    };
    for (const Case c : {Case{50, 0}, Case{300, 3}, Case{0, 8}}) {
        SCOPED_TRACE(::testing::Message() << c.delayMs << " ms, reference " << c.referenceLate << " late");
        const auto mic = heard(farEnd, c.delayMs, 0.5f);
        const auto far = deliver(mic, farEnd, c.referenceLate);
        ASSERT_EQ(far.cleaned.size(), mic.size());
        ASSERT_TRUE(far.delayMs);
        EXPECT_NEAR(*far.delayMs, c.delayMs, 2);
        const auto tail = [](const std::vector<float>& s) {
            return EchoMeasures::energy(std::span(s).subspan(2 * kRate));
        };
        EXPECT_GT(EchoMeasures::decibels(tail(mic) / tail(far.cleaned)), 25);

        const auto near = deliver(nearEnd, std::vector<float>(nearEnd.size(), 0.0f), c.referenceLate);
        ASSERT_EQ(near.cleaned.size(), nearEnd.size());
        const auto fit = EchoMeasures::fit(near.cleaned, std::span(nearEnd).first(nearEnd.size() - 1600));
        EXPECT_LT(fit.offset, 160); // the canceller's own latency, a few milliseconds
        EXPECT_NEAR(EchoMeasures::decibels(fit.partEnergy / EchoMeasures::energy(nearEnd)), 0, 1);
    }
}

// A delay that jumps (a sound server that fell behind and plays everything later from then on)
// is taken at once: a measurement that finds the echo plainly elsewhere, and no longer where it
// was, is enough. The echo is out again within a second.
TEST_F(EchoCancellerTest, AnEchoWhoseDelayJumpsIsFollowedWithinASecond) {
    auto farEnd = fetched("librivox", "sense_and_sensibility_01_austen_64kb-0870.wav");
    const auto more = fetched("librivox", "sense_and_sensibility_01_austen_64kb-0930.wav");
    farEnd.insert(farEnd.end(), more.begin(), more.end());
    // 150 ms until 5 s, 360 ms from then on.
    auto mic = heard(farEnd, 150, 0.5f);
    const auto later = heard(farEnd, 360, 0.5f);
    std::copy(later.begin() + 5 * kRate, later.end(), mic.begin() + 5 * kRate);
    const auto cleaned = deliver(mic, farEnd, 2).cleaned;
    ASSERT_EQ(cleaned.size(), mic.size());
    const auto fromASecondAfter = [](const std::vector<float>& s) {
        return EchoMeasures::energy(std::span(s).subspan(6 * kRate));
    };
    EXPECT_GT(EchoMeasures::decibels(fromASecondAfter(mic) / fromASecondAfter(cleaned)), 25);
}

// On a busy machine the microphone's processing may fall seconds behind the played audio: the
// reference it still needs is kept for it (it was dropped after 6 s, and the echo stayed).
TEST_F(EchoCancellerTest, AMicrophoneFarBehindThePlayedAudioStillGetsItsReference) {
    auto farEnd = fetched("librivox", "sense_and_sensibility_01_austen_64kb-0870.wav");
    const auto more = fetched("librivox", "sense_and_sensibility_01_austen_64kb-0930.wav");
    farEnd.insert(farEnd.end(), more.begin(), more.end());
    ASSERT_GT(farEnd.size(), 9 * kRate); // more than the 6 s once kept, after the 2 s in step
    const auto mic = heard(farEnd, 200, 0.5f);
    EchoCanceller canceller;
    std::vector<float> cleaned;
    const auto play = [&](std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; at += kDelivery)
            canceller.addFarEnd(at, std::span(farEnd).subspan(at, std::min(kDelivery, to - at)));
    };
    const auto hear = [&](std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; at += kDelivery) {
            const auto out = canceller.process(at, std::span(mic).subspan(at, std::min(kDelivery, to - at)));
            cleaned.insert(cleaned.end(), out.begin(), out.end());
        }
    };
    // In step for 2 s; then everything else is played before the microphone's side goes on.
    play(0, 2 * kRate);
    hear(0, 2 * kRate);
    play(2 * kRate, farEnd.size());
    hear(2 * kRate, mic.size());
    const auto rest = canceller.flush();
    cleaned.insert(cleaned.end(), rest.begin(), rest.end());
    ASSERT_EQ(cleaned.size(), mic.size());
    const auto fromTwoSeconds = [](const std::vector<float>& s) {
        return EchoMeasures::energy(std::span(s).subspan(2 * kRate));
    };
    EXPECT_GT(EchoMeasures::decibels(fromTwoSeconds(mic) / fromTwoSeconds(cleaned)), 25);
}

// A gap in the microphone's stream (a restart) lets out what was held and starts again at the
// new place; the reference that arrives meanwhile is kept for it.
TEST_F(EchoCancellerTest, AGapLetsOutWhatIsHeldAndCancellingGoesOn) {
    const auto farEnd = fetched("librivox", "sense_and_sensibility_01_austen_64kb-0870.wav");
    const auto mic = heard(farEnd, 100, 0.5f);
    EchoCanceller canceller;
    canceller.addFarEnd(0, std::span(farEnd).first(3 * kRate));
    const auto first = canceller.process(0, std::span(mic).first(3 * kRate));
    canceller.addFarEnd(3 * kRate, std::span(farEnd).subspan(3 * kRate));
    const std::size_t resumeAt = 4 * kRate;
    const auto out = canceller.process(resumeAt, std::span(mic).subspan(resumeAt));
    const auto rest = canceller.flush();
    EXPECT_EQ(first.size() + out.size() + rest.size(), 3 * kRate + mic.size() - resumeAt);
    std::vector<float> after(out);
    after.insert(after.end(), rest.begin(), rest.end());
    const std::size_t heldBack = 3 * kRate - first.size();
    const auto cleaned = std::span(after).subspan(heldBack + kRate);
    const auto original = std::span(mic).subspan(resumeAt + kRate, cleaned.size());
    EXPECT_GT(EchoMeasures::decibels(EchoMeasures::energy(original) / EchoMeasures::energy(cleaned)), 25);

    // An hour later (both streams were away) the reference starts afresh and the echo goes again
    // within two seconds.
    const std::uint64_t hour = 3600 * kRate;
    canceller.addFarEnd(hour, farEnd);
    auto later = canceller.process(hour, mic);
    const auto laterRest = canceller.flush();
    later.insert(later.end(), laterRest.begin(), laterRest.end());
    ASSERT_EQ(later.size(), mic.size());
    const auto settled = [](const std::vector<float>& s) {
        return EchoMeasures::energy(std::span(s).subspan(2 * kRate));
    };
    EXPECT_GT(EchoMeasures::decibels(settled(mic) / settled(later)), 25);
}

// A played or heard sample that is no number, or far beyond full scale (a sound server passes on
// what an application gives it), counts as silence or full scale: it put NaN into the echo
// filter, and every sample of the microphone after it came out as NaN, written to the chunks as
// silence.
TEST(EchoCancellerSamplesTest, ASampleThatIsNoNumberOrFarBeyondFullScaleSpoilsNothingAfterIt) {
    const std::size_t length = 4 * kRate;
    const auto tone = [&](double hertz, float level) {
        std::vector<float> s(length);
        for (std::size_t i = 0; i < length; ++i)
            s[i] = level * static_cast<float>(std::sin(2 * M_PI * hertz * static_cast<double>(i) / kRate) *
                                              (1 + 0.5 * std::sin(static_cast<double>(i) / 900.0)));
        return s;
    };
    const auto played = tone(440, 0.3f);
    auto mic = tone(300, 0.2f);
    for (std::size_t i = 1600; i < length; ++i)
        mic[i] += 0.5f * played[i - 1600];
    const auto run = [&](const std::vector<float>& far, const std::vector<float>& near) {
        EchoCanceller canceller;
        std::vector<float> out;
        for (std::size_t at = 0; at < length; at += kDelivery) {
            canceller.addFarEnd(at, std::span(far).subspan(at, kDelivery));
            const auto cleaned = canceller.process(at, std::span(near).subspan(at, kDelivery));
            out.insert(out.end(), cleaned.begin(), cleaned.end());
        }
        const auto rest = canceller.flush();
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    const struct {
        float bad;
        float takenAs;
    } cases[] = {{std::nanf(""), 0.0f}, {-infinity, 0.0f}, {1e30f, 1.0f}};
    for (const auto& c : cases) {
        for (const bool inPlayed : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.bad << (inPlayed ? " played" : " heard"));
            auto far = played;
            auto near = mic;
            auto& sample = (inPlayed ? far : near)[kRate + 5];
            sample = c.takenAs;
            const auto expected = run(far, near);
            sample = c.bad;
            const auto out = run(far, near);
            ASSERT_EQ(out.size(), length);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return std::isfinite(s); }));
            EXPECT_EQ(out, expected);
        }
    }
}

} // namespace
} // namespace velnote::platform
