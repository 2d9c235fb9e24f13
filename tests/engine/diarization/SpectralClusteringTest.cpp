#include "engine/diarization/clustering/SpectralClustering.h"

#include "support/Refusal.h"

#include <algorithm>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>
#include <set>

namespace diarith {
namespace {

using testing::expectRefused;
using Matrix = std::vector<std::vector<float>>;
using Labels = std::vector<std::int64_t>;

// `perSpeaker[s]` noisy unit vectors around speaker s's own direction, in turns of `turn` vectors:
// speakers take turns s = 0, 1, …, 0, 1, … until each has given its count. The directions share a
// common component, as real speaker embeddings do (their cosine is well above 0).
struct Voices {
    Matrix vectors;
    Labels truth;
};

Voices voices(const std::vector<int>& perSpeaker, int turn, float noise, unsigned seed = 7, int dim = 64) {
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    Matrix centres;
    for (std::size_t s = 0; s < perSpeaker.size(); ++s) {
        std::vector<float> c(static_cast<std::size_t>(dim), 0.5f);
        for (int d = 0; d < 8; ++d)
            c[(s * 8 + static_cast<std::size_t>(d)) % static_cast<std::size_t>(dim)] += 1.0f;
        centres.push_back(c);
    }
    Voices out;
    std::vector<int> left = perSpeaker;
    while (std::any_of(left.begin(), left.end(), [](int n) { return n > 0; })) {
        for (std::size_t s = 0; s < perSpeaker.size(); ++s) {
            for (int k = 0; k < turn && left[s] > 0; ++k, --left[s]) {
                std::vector<float> v = centres[s];
                float norm = 0;
                for (float& x : v) {
                    x += noise * gauss(random);
                    norm += x * x;
                }
                for (float& x : v)
                    x /= std::sqrt(norm);
                out.vectors.push_back(v);
                out.truth.push_back(static_cast<std::int64_t>(s));
            }
        }
    }
    return out;
}

// Share of vectors whose label matches the truth under the best one-to-one mapping (greedy over a
// small count is enough here: the found labels are numbered by first appearance, as is the truth).
double agreement(const Labels& found, const Labels& truth) {
    std::size_t same = 0;
    for (std::size_t i = 0; i < found.size(); ++i)
        same += found[i] == truth[i] ? 1 : 0;
    return static_cast<double>(same) / static_cast<double>(found.size());
}

std::size_t distinct(const Labels& labels) {
    return std::set<std::int64_t>(labels.begin(), labels.end()).size();
}

TEST(SpectralClusteringTest, FindsTheSpeakersOfWellSeparatedVoices) {
    struct Case {
        std::vector<int> perSpeaker;
        int turn;
        std::size_t speakers;
    };
    for (const auto& c : std::vector<Case>{{{60, 60, 60}, 10, 3},
                                           {{120, 30, 50}, 10, 3},
                                           // A voice with few windows beside two talkative ones.
                                           {{150, 8, 80}, 8, 3},
                                           {{40, 40}, 5, 2},
                                           {{30, 30, 30, 30}, 6, 4},
                                           {{150}, 150, 1}}) {
        const auto v = voices(c.perSpeaker, c.turn, 0.04f);
        const Labels labels = spectralClusterLabels(v.vectors, std::nullopt);
        ASSERT_EQ(labels.size(), v.vectors.size());
        EXPECT_EQ(distinct(labels), c.speakers) << c.perSpeaker.size() << " voices";
        EXPECT_GE(agreement(labels, v.truth), 0.98) << c.perSpeaker.size() << " voices";
    }
}

TEST(SpectralClusteringTest, OneNoisyVoiceStaysOneSpeaker) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const auto v = voices({200}, 200, 0.08f, seed);
        EXPECT_EQ(distinct(spectralClusterLabels(v.vectors, std::nullopt)), 1u) << "seed " << seed;
    }
}

// Voices whose unit centres share a direction (cosine `centreCosine` between any two), each
// vector its centre plus noise that leaves two of one voice's vectors about `ownCosine` alike.
Voices alikeVoices(const std::vector<int>& perSpeaker, float centreCosine, float ownCosine, int dim = 64) {
    std::mt19937 random(11);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    Voices out;
    const float shared = std::sqrt(centreCosine);
    const float own = std::sqrt(1.0f - centreCosine);
    // noise of squared length r² per vector: cosine of two noisy copies of a unit centre 1/(1+r²)
    const float noise = std::sqrt((1.0f / ownCosine - 1.0f) / static_cast<float>(dim));
    for (std::size_t s = 0; s < perSpeaker.size(); ++s) {
        for (int k = 0; k < perSpeaker[s]; ++k) {
            std::vector<float> v(static_cast<std::size_t>(dim), 0.0f);
            v[0] = shared;
            v[s + 1] = own;
            for (float& x : v)
                x += noise * gauss(random);
            out.vectors.push_back(v);
            out.truth.push_back(static_cast<std::int64_t>(s));
        }
    }
    return out;
}

// A telephone band or voices of one kind bring every print closer: two people's windows are
// then about as alike as one person's windows are to each other elsewhere. What tells them apart
// is how much more alike each voice's own windows are than the two voices' windows.
TEST(SpectralClusteringTest, VoicesAlikeInOneRecordingStayApart) {
    struct Case {
        std::vector<int> perSpeaker;
        float centreCosine;
        float ownCosine;
    };
    for (const auto& c : std::vector<Case>{{{60, 60, 60}, 0.8f, 0.85f},
                                           {{120, 40}, 0.75f, 0.8f},
                                           {{60, 60, 60, 60}, 0.8f, 0.9f},
                                           {{200}, 0.8f, 0.8f}}) {
        const auto v = alikeVoices(c.perSpeaker, c.centreCosine, c.ownCosine);
        const Labels labels = spectralClusterLabels(v.vectors, std::nullopt);
        EXPECT_EQ(distinct(labels), c.perSpeaker.size()) << c.perSpeaker.size() << " voices";
        EXPECT_GE(agreement(labels, v.truth), 0.95) << c.perSpeaker.size() << " voices";
    }
}

// Windows half silence are alike whoever speaks in them, and windows that straddle a change of
// speaker are between the two: neither makes a speaker of its own.
TEST(SpectralClusteringTest, PartlySilentWindowsCountNoSpeaker) {
    auto v = voices({120, 120}, 20, 0.04f);
    std::vector<WindowPlace> places;
    for (std::size_t i = 0; i < v.vectors.size(); ++i)
        places.push_back({.ordinal = static_cast<std::int64_t>(i), .speech = 1.0f});
    std::mt19937 random(3);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    const std::vector<float> silence(v.vectors.front().size(), 0.3f);
    for (int k = 0; k < 40; ++k) { // a pause every few windows, embedded as mostly silence
        std::vector<float> x = silence;
        for (float& value : x)
            value += 0.04f * gauss(random);
        v.vectors.push_back(x);
        places.push_back({.ordinal = static_cast<std::int64_t>(places.size()) + 8, .speech = 0.3f});
    }
    const Labels labels = spectralClusterLabels(v.vectors, std::nullopt, {}, places);
    EXPECT_EQ(distinct(labels), 2u);
    const Labels voicesOnly(labels.begin(), labels.begin() + 240);
    EXPECT_GE(agreement(voicesOnly, v.truth), 0.98);
}

// A short recording (under 100 windows, one stretch of speech) of voices from alikeVoices taking
// quick turns of `turn` windows, each change heard by `blurs` windows between the two voices (their
// mean, as a window hearing both prints); those windows have no true voice (−1).
Voices quickTurns(int voiceCount, int windows, int turn, int blurs, float centreCosine, float ownCosine,
                  std::vector<WindowPlace>& places) {
    const auto pool =
        alikeVoices(std::vector<int>(static_cast<std::size_t>(voiceCount), windows), centreCosine, ownCosine);
    Voices out;
    std::vector<int> used(static_cast<std::size_t>(voiceCount), 0);
    const auto take = [&](int v) {
        return pool.vectors[static_cast<std::size_t>(v * windows + used[static_cast<std::size_t>(v)]++)];
    };
    for (int v = 0; used[static_cast<std::size_t>(v)] + turn + blurs <= windows; v = (v + 1) % voiceCount) {
        for (int k = 0; k < turn; ++k) {
            out.vectors.push_back(take(v));
            out.truth.push_back(v);
        }
        const int next = (v + 1) % voiceCount;
        for (int k = 0; k < blurs && next != v; ++k) {
            auto mixed = take(v);
            const auto other = take(next);
            for (std::size_t d = 0; d < mixed.size(); ++d)
                mixed[d] += other[d];
            out.vectors.push_back(mixed);
            out.truth.push_back(-1);
        }
    }
    places.clear();
    for (std::size_t i = 0; i < out.vectors.size(); ++i)
        places.push_back({.ordinal = static_cast<std::int64_t>(i), .speech = 1.0f});
    return out;
}

// Share of the windows with a true voice that carry that voice's own label: the label most of its
// windows carry, when no other voice's windows mostly carry it too.
double voicePurity(const Labels& found, const Labels& truth) {
    std::map<std::pair<std::int64_t, std::int64_t>, int> together;
    int voiced = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (truth[i] >= 0) {
            ++together[{truth[i], found[i]}];
            ++voiced;
        }
    }
    std::map<std::int64_t, std::pair<int, std::int64_t>> usual; // voice → (windows, label)
    for (const auto& [key, n] : together)
        usual[key.first] = std::max(usual[key.first], std::pair{n, key.second});
    std::map<std::int64_t, int> sharing;
    for (const auto& [voice, best] : usual)
        ++sharing[best.second];
    int right = 0;
    for (const auto& [voice, best] : usual)
        right += sharing[best.second] == 1 ? best.first : 0;
    return voiced > 0 ? static_cast<double>(right) / voiced : 0.0;
}

// On a short recording the windows over each change of speaker pull two alike voices' centroids
// together; their steady windows still tell them apart, and one voice stays one.
TEST(SpectralClusteringTest, QuickTurnsOfAlikeVoicesStayApartOnAShortRecording) {
    struct Case {
        int voices;
        int windowsEach;
    };
    for (const auto& c : std::vector<Case>{{2, 45}, {1, 90}}) {
        std::vector<WindowPlace> places;
        const auto v = quickTurns(c.voices, c.windowsEach, 8, 2, 0.8f, 0.85f, places);
        ASSERT_LT(v.vectors.size(), 100u);
        const Labels labels = spectralClusterLabels(v.vectors, std::nullopt, {}, places);
        EXPECT_EQ(distinct(labels), static_cast<std::size_t>(c.voices)) << c.voices << " voices";
        EXPECT_GE(voicePurity(labels, v.truth), 0.95) << c.voices << " voices";
    }
}

// On a longer recording of quick turns the windows over the changes group together as if a third
// person spoke (a print like neither voice: here a third direction), each change heard by two of
// them and a slower one now and then by five; hardly one of those windows is steady (no window
// within two steps of it is another's), so they are no speaker.
TEST(SpectralClusteringTest, WindowsOverQuickTurnsAreNoSpeakerOfTheirOwn) {
    constexpr int kTurn = 6;
    const auto pool = alikeVoices({200, 200, 200}, 0.5f, 0.85f);
    Voices v;
    std::vector<WindowPlace> places;
    std::vector<int> used{0, 200, 400};
    const auto take = [&](int voice, std::int64_t truth) {
        v.vectors.push_back(pool.vectors[static_cast<std::size_t>(used[static_cast<std::size_t>(voice)]++)]);
        v.truth.push_back(truth);
        places.push_back({.ordinal = static_cast<std::int64_t>(places.size()), .speech = 1.0f});
    };
    for (int speaker = 0, change = 0; used[1] + kTurn <= 400 && used[2] + 5 <= 600;
         speaker = 1 - speaker, ++change) {
        for (int k = 0; k < kTurn; ++k)
            take(speaker, speaker);
        for (int k = 0; k < (change % 6 == 5 ? 5 : 2); ++k) // now and then a slower change
            take(2, -1);
    }
    const Labels labels = spectralClusterLabels(v.vectors, std::nullopt, {}, places);
    EXPECT_EQ(distinct(labels), 2u);
    EXPECT_GE(voicePurity(labels, v.truth), 0.95);
}

// A telephone band squeezes every print towards every other: two voices' windows come as close,
// against their own, as the parts of one voice whose prints drift, and no ratio parts them. Whose
// windows each window's nearest neighbours are still tells them apart.
TEST(SpectralClusteringTest, OnASqueezedBandNearestNeighboursTellTwoVoicesFromOneVoicesParts) {
    SpectralClusteringSettings squeezed;
    squeezed.neighbourRatio = 0.92f;
    squeezed.hiddenSpeakerMixing = 0.0f; // no found speaker searched again
    const auto two = alikeVoices({150, 150}, 0.89f, 0.8f, 256);
    SpectralClusteringSettings byRatio = squeezed;
    byRatio.neighbourRatio = 0.0f;
    EXPECT_EQ(distinct(spectralClusterLabels(two.vectors, std::nullopt, byRatio)), 1u);
    const Labels labels = spectralClusterLabels(two.vectors, std::nullopt, squeezed);
    EXPECT_EQ(distinct(labels), 2u);
    EXPECT_GE(agreement(labels, two.truth), 0.95);

    // One voice heard two ways: its windows' own noise hides the two ways from their neighbours.
    const auto one = alikeVoices({150, 150}, 0.89f, 0.4f, 256);
    EXPECT_EQ(distinct(spectralClusterLabels(one.vectors, std::nullopt, squeezed)), 1u);
    SpectralClusteringSettings ratioOnly = squeezed; // neighbours that never mix
    ratioOnly.mixedNeighbours = std::numeric_limits<float>::infinity();
    EXPECT_EQ(distinct(spectralClusterLabels(one.vectors, std::nullopt, ratioOnly)), 2u);
}

// Through a narrow band two voices can print closer, against their own windows, than the
// neighbours' reach (0.935 here). A second encoder's prints judge them then: two voices where its
// ratio parts them and their windows keep to their own, one where it does not, and on a wide band
// or past the judge's reach it is never asked.
TEST(SpectralClusteringTest, AJudgesPrintsPartTwoVoicesTheBandSqueezedTogether) {
    SpectralClusteringSettings squeezed;
    squeezed.neighbourRatio = 0.92f;
    squeezed.hiddenSpeakerMixing = 0.0f; // no found speaker searched again
    SpectralClusteringSettings wide = squeezed;
    wide.neighbourRatio = 0.0f;
    const auto apart = alikeVoices({150, 150}, 0.7f, 0.8f, 256);
    const auto alike = alikeVoices({150, 150}, 0.99f, 0.8f, 256);
    struct Case {
        const char* what;
        Voices prints;
        const Voices* judge;
        const SpectralClusteringSettings* settings;
        std::size_t speakers;
        bool asked;
    };
    const Case cases[] = {
        {"no judge", alikeVoices({150, 150}, 0.935f, 0.8f, 256), nullptr, &squeezed, 1, false},
        {"judged apart", alikeVoices({150, 150}, 0.935f, 0.8f, 256), &apart, &squeezed, 2, true},
        {"judged alike", alikeVoices({150, 150}, 0.935f, 0.8f, 256), &alike, &squeezed, 1, true},
        {"one voice's windows mixed", alikeVoices({150, 150}, 0.935f, 0.4f, 256), &apart, &squeezed, 1, true},
        {"past the judge's reach", alikeVoices({150, 150}, 0.97f, 0.8f, 256), &apart, &squeezed, 1, true},
        {"a wide band", alikeVoices({150, 150}, 0.935f, 0.8f, 256), &apart, &wide, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool asked = false;
        JudgePrints judge;
        if (c.judge != nullptr) {
            judge = [&](const std::vector<std::int64_t>& windows) {
                asked = true;
                Matrix prints;
                for (std::int64_t w : windows)
                    prints.push_back(c.judge->vectors[static_cast<std::size_t>(w)]);
                return prints;
            };
        }
        const Labels labels = spectralClusterLabels(c.prints.vectors, std::nullopt, *c.settings, {}, judge);
        EXPECT_EQ(distinct(labels), c.speakers);
        EXPECT_GE(agreement(labels, c.prints.truth), c.speakers == 2 ? 0.95 : 0.5);
        EXPECT_EQ(asked, c.asked);
    }
    const auto two = alikeVoices({150, 150}, 0.935f, 0.8f, 256);
    expectRefused(
        [&] {
            spectralClusterLabels(two.vectors, std::nullopt, squeezed, {},
                                  [](const std::vector<std::int64_t>&) { return Matrix{{1.0f}}; });
        },
        "1 judge's prints for 300 windows");
}

// Two alike voices found as one group are parted when the group is searched again: its two halves
// keep to their own among their nearest neighbours. One voice heard two ways, whose windows mix
// among their neighbours, stays whole.
TEST(SpectralClusteringTest, AFoundSpeakerIsSplitAgainWhereItsHalvesKeepToTheirOwn) {
    const auto two = alikeVoices({150, 150}, 0.89f, 0.8f, 256);
    const Labels labels = spectralClusterLabels(two.vectors, std::nullopt);
    EXPECT_EQ(distinct(labels), 2u);
    EXPECT_GE(agreement(labels, two.truth), 0.95);
    SpectralClusteringSettings unsearched;
    unsearched.hiddenSpeakerMixing = 0.0f;
    EXPECT_EQ(distinct(spectralClusterLabels(two.vectors, std::nullopt, unsearched)), 1u);

    const auto one = alikeVoices({150, 150}, 0.89f, 0.4f, 256);
    EXPECT_EQ(distinct(spectralClusterLabels(one.vectors, std::nullopt)), 1u);
}

// One voice speaks throughout and another, alike to it, in a few short turns of four windows. A
// short turn's windows are too close together to compare, so each of the second voice's windows
// has only a few of its own far enough away: among its ten nearest neighbours the rest are the
// first voice's however far apart the voices lie, and that alone must not make them one. Two
// turns (eight windows) are too few to show that they keep to their own, and a voice's own few
// turns in a manner of their own, alike beyond what parts two voices, stay that voice.
TEST(SpectralClusteringTest, AVoiceOfAFewShortTurnsIsFoundWhereItKeepsToItsOwn) {
    struct Case {
        float centreCosine;
        int turns;
        std::size_t speakers;
    };
    for (const auto& c : std::vector<Case>{{0.88f, 3, 2}, {0.88f, 2, 1}, {0.96f, 3, 1}}) {
        const auto pool = alikeVoices({200, 4 * c.turns}, c.centreCosine, 0.9f, 256);
        Voices v;
        for (int i = 0, few = 0; i < 200; ++i) {
            if (i % 60 == 30 && few < 4 * c.turns) { // a turn of four windows
                for (int k = 0; k < 4; ++k, ++few) {
                    v.vectors.push_back(pool.vectors[static_cast<std::size_t>(200 + few)]);
                    v.truth.push_back(1);
                }
            }
            v.vectors.push_back(pool.vectors[static_cast<std::size_t>(i)]);
            v.truth.push_back(0);
        }
        std::vector<WindowPlace> places;
        for (std::size_t i = 0, ordinal = 0; i < v.vectors.size(); ++i, ++ordinal) {
            ordinal += i > 0 && v.truth[i] != v.truth[i - 1] ? 2 : 0; // a pause between turns
            places.push_back({.ordinal = static_cast<std::int64_t>(ordinal), .speech = 1.0f});
        }
        const Labels labels = spectralClusterLabels(v.vectors, std::nullopt, {}, places);
        EXPECT_EQ(distinct(labels), c.speakers) << c.turns << " turns alike at " << c.centreCosine;
        if (c.speakers == 2) {
            EXPECT_EQ(labels, v.truth);
        }
    }
}

TEST(SpectralClusteringTest, HonoursTheRequestedCount) {
    const auto three = voices({40, 40, 40}, 8, 0.04f);
    EXPECT_EQ(distinct(spectralClusterLabels(three.vectors, 2)), 2u);
    EXPECT_EQ(distinct(spectralClusterLabels(three.vectors, 3)), 3u);
    EXPECT_GE(agreement(spectralClusterLabels(three.vectors, 3), three.truth), 0.98);
    EXPECT_EQ(distinct(spectralClusterLabels(three.vectors, 1)), 1u);
    // Below 1 means found; above the number of vectors, one speaker each.
    EXPECT_EQ(distinct(spectralClusterLabels(three.vectors, 0)), 3u);
    const auto few = voices({3, 2}, 1, 0.04f);
    EXPECT_EQ(distinct(spectralClusterLabels(few.vectors, 9)), 5u);
}

// One person speaks most of the time, in two manners (a print that moves between two poles every
// few windows), and two others reply now and then, alike to each other and unlike the first. Asked
// for three speakers, the two who reply are told apart; the dominant voice is not cut in two.
TEST(SpectralClusteringTest, ARequestedCountNeverCutsADominantVoiceInTwo) {
    std::mt19937 random(5);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    constexpr int kDim = 64;
    const auto print = [&](std::vector<std::pair<int, float>> parts, float noise) {
        std::vector<float> v(kDim, 0.0f);
        for (const auto& [d, x] : parts)
            v[static_cast<std::size_t>(d)] += x;
        for (float& x : v)
            x += noise * gauss(random);
        return v;
    };
    Voices v;
    std::vector<WindowPlace> places;
    for (int turn = 0; turn < 16; ++turn) {
        for (int k = 0; k < 12; ++k) {
            const float pole = (k / 3) % 2 == 0 ? 0.3f : -0.3f;
            v.vectors.push_back(print({{0, 1.0f}, {1, 1.0f}, {2, pole}}, 0.05f));
            v.truth.push_back(0);
        }
        const int replier = turn % 2 == 0 ? 1 : 2;
        for (int k = 0; k < 4; ++k) {
            v.vectors.push_back(print({{0, 1.0f}, {3, 1.0f}, {3 + replier, 0.9f}}, 0.05f));
            v.truth.push_back(replier);
        }
    }
    for (std::size_t i = 0; i < v.vectors.size(); ++i)
        places.push_back({.ordinal = static_cast<std::int64_t>(i) * 3, .speech = 1.0f});
    const Labels labels = spectralClusterLabels(v.vectors, 3, {}, places);
    EXPECT_EQ(distinct(labels), 3u);
    EXPECT_GE(voicePurity(labels, v.truth), 0.95);
}

// A requested count is met from the speakers found: one voice in two manners (its halves alike
// beyond doubt) stays one speaker however many are asked for; two voices found as one
// part; more found than asked join; found speakers that do not match their embeddings are refused.
TEST(SpectralClusteringTest, ARequestedCountIsMetWithoutCuttingAVoice) {
    std::mt19937 random(11);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    Matrix oneVoice;
    for (int turn = 0; turn < 24; ++turn) {
        for (int k = 0; k < 10; ++k) {
            std::vector<float> v(64, 0.0f);
            v[0] = v[1] = 1.0f;
            v[2] = turn % 2 == 0 ? 0.2f : -0.2f;
            for (float& x : v)
                x += 0.05f * gauss(random);
            oneVoice.push_back(v);
        }
    }
    const auto two = voices({120, 120}, 10, 0.04f);
    const auto three = voices({80, 80, 80}, 10, 0.04f);
    const auto placesOf = [](std::size_t n) {
        std::vector<WindowPlace> places;
        for (std::size_t i = 0; i < n; ++i)
            places.push_back({.ordinal = static_cast<std::int64_t>(i) * 3, .speech = 1.0f});
        return places;
    };
    const struct {
        const char* name;
        const Matrix& vectors;
        Labels found;
        std::int64_t count;
        std::size_t speakers;
    } cases[] = {
        {"one voice in two manners, three asked", oneVoice, Labels(oneVoice.size(), 0), 3, 1},
        {"two voices found as one, two asked", two.vectors, Labels(two.vectors.size(), 0), 2, 2},
        {"three voices found, two asked", three.vectors, three.truth, 2, 2},
        {"three voices found, one asked", three.vectors, three.truth, 1, 1},
        {"three voices found, three asked", three.vectors, three.truth, 3, 3},
    };
    for (const auto& c : cases) {
        const auto places = placesOf(c.vectors.size());
        const Labels labels = towardsCount(c.vectors, c.found, c.count, {}, places);
        EXPECT_EQ(distinct(labels), c.speakers) << c.name;
    }
    EXPECT_GE(
        agreement(towardsCount(two.vectors, Labels(two.vectors.size(), 0), 2, {}, placesOf(240)), two.truth),
        0.98);
    // The clustering with a count does the same.
    EXPECT_EQ(distinct(spectralClusterLabels(oneVoice, 3, {}, placesOf(oneVoice.size()))), 1u);
    EXPECT_THROW(towardsCount(three.vectors, Labels(3, 0), 2), DiarithError);
    Labels outOfRange = three.truth;
    outOfRange.back() = -1;
    EXPECT_THROW(towardsCount(three.vectors, outOfRange, 2), DiarithError);
    EXPECT_THROW(towardsCount(three.vectors, three.truth, 2, {}, placesOf(2)), DiarithError);
    // More speakers asked than there are windows (a few seconds recorded, a large count set).
    const auto few = voices({3, 3}, 3, 0.04f);
    for (const std::int64_t asked : {6, 7, 40}) {
        EXPECT_LE(distinct(towardsCount(few.vectors, Labels(6, 0), asked, {}, placesOf(6))), 6u) << asked;
        EXPECT_LE(distinct(spectralClusterLabels(few.vectors, asked, {}, placesOf(6))), 6u) << asked;
    }
}

TEST(SpectralClusteringTest, LongInputsFollowTheCentroidsOfASpreadSample) {
    const auto v = voices({500, 500, 500}, 25, 0.04f);
    SpectralClusteringSettings settings;
    settings.maxEmbeddings = 150;
    const Labels labels = spectralClusterLabels(v.vectors, std::nullopt, settings);
    EXPECT_EQ(distinct(labels), 3u);
    EXPECT_GE(agreement(labels, v.truth), 0.98);
}

TEST(SpectralClusteringTest, DegenerateInputsGiveOneSpeakerOrNothing) {
    EXPECT_TRUE(spectralClusterLabels({}, std::nullopt).empty());
    EXPECT_EQ(spectralClusterLabels({{1.0f, 0.0f}}, std::nullopt), Labels{0});
    EXPECT_EQ(spectralClusterLabels({{1.0f, 0.0f}, {0.0f, 1.0f}}, std::nullopt), (Labels{0, 0}));
    EXPECT_EQ(spectralClusterLabels({{1.0f, 0.0f}, {0.0f, 1.0f}}, 2), (Labels{0, 1}));
    EXPECT_EQ(spectralClusterLabels({{}, {}}, std::nullopt), (Labels{0, 0}));
    // Zero vectors and identical vectors have no direction to tell apart.
    EXPECT_EQ(distinct(spectralClusterLabels(Matrix(20, {0.0f, 0.0f, 0.0f}), std::nullopt)), 1u);
    EXPECT_EQ(distinct(spectralClusterLabels(Matrix(20, {0.3f, 0.4f, 0.5f}), std::nullopt)), 1u);
}

TEST(SpectralClusteringTest, RefusesVectorsItCannotCompare) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    expectRefused([&] { spectralClusterLabels({{1.0f, 0.0f}, {nan, 1.0f}}, std::nullopt); }, "not finite");
    expectRefused([&] { spectralClusterLabels({{1.0f, 0.0f}, {inf, 1.0f}}, 2); }, "not finite");
    expectRefused([&] { spectralClusterLabels({{1.0f, 0.0f}, {1.0f}}, std::nullopt); }, "vector 1 has 1");
    const std::vector<WindowPlace> onePlace(1);
    expectRefused(
        [&] {
            spectralClusterLabels({{1.0f, 0.0f}, {0.0f, 1.0f}}, std::nullopt, {}, onePlace);
        },
        "1 window places for 2 embeddings");
    const std::vector<WindowPlace> farApart{{.ordinal = std::numeric_limits<std::int64_t>::min()},
                                            {.ordinal = std::numeric_limits<std::int64_t>::max()}};
    expectRefused(
        [&] {
            spectralClusterLabels({{1.0f, 0.0f}, {0.0f, 1.0f}}, std::nullopt, {}, farApart);
        },
        "window place 0 has an ordinal out of range");
}

TEST(SpectralClusteringTest, ClustererSortsLabelsAndResetsItsCollection) {
    const auto v = voices({20, 20}, 5, 0.04f);
    SpectralClustering clusterer;
    // Added in reverse window order from two threads' worth of batches.
    std::vector<SpeakerEmbedding> late, early;
    for (std::size_t i = 0; i < v.vectors.size(); ++i) {
        SpeakerEmbedding e;
        e.embedding = v.vectors[i];
        e.windowIndex = static_cast<std::int64_t>(i);
        (i < 20 ? early : late).push_back(e);
    }
    clusterer.add(late).get();
    clusterer.add(early).get();
    PyannoteDiarizationOptions options;
    const auto result = clusterer.update(clusterer.clusteringConfig(options)).get();
    ASSERT_EQ(result.speakerEmbeddings.size(), v.vectors.size());
    for (std::size_t i = 0; i < result.speakerEmbeddings.size(); ++i) {
        EXPECT_EQ(result.speakerEmbeddings[i].windowIndex, static_cast<std::int64_t>(i));
        EXPECT_EQ(result.speakerEmbeddings[i].clusterId, result.clusters[i]);
    }
    EXPECT_GE(agreement(result.clusters, v.truth), 0.98);

    options.numberOfSpeakers = 1;
    EXPECT_EQ(clusterer.clusteringConfig(options).numberOfSpeakers, 1);
    options.numberOfSpeakers = 0;
    EXPECT_FALSE(clusterer.clusteringConfig(options).numberOfSpeakers);

    clusterer.reset().get();
    EXPECT_TRUE(clusterer.speakerEmbeddings().get().empty());
    EXPECT_TRUE(clusterer.update({}).get().clusters.empty());
}

TEST(SpectralClusteringTest, SameInputSameLabels) {
    const auto v = voices({70, 50, 40}, 7, 0.12f, 99);
    const Labels first = spectralClusterLabels(v.vectors, std::nullopt);
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(spectralClusterLabels(v.vectors, std::nullopt), first);
}

} // namespace
} // namespace diarith
