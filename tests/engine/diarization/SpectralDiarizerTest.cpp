#include "engine/diarization/pipeline/SpectralDiarizer.h"

#include "engine/diarization/DiarithError.h"
#include "engine/diarization/pipeline/SpeakerTurns.h"
#include "platform/concurrency/CancellationError.h"
#include "support/Refusal.h"
#include "support/ToneVoices.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <numbers>
#include <set>
#include <stop_token>

namespace diarith {
namespace {

using namespace diarith::testing;
using SpeakerTurns::FrameRange;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::set<std::int64_t> speakersOf(const DiarizationResult& result) {
    std::set<std::int64_t> ids;
    for (const auto& turn : result.segments())
        ids.insert(*turn.speaker().speakerId());
    return ids;
}

DiarizationResult diarize(const std::vector<float>& audio,
                          std::optional<std::int64_t> speakers = std::nullopt,
                          std::vector<float> clips = {}) {
    SpectralDiarizer diarizer(toneNetworks);
    const PyannoteDiarizationOptions options(speakers, std::nullopt, std::nullopt, std::nullopt, true,
                                             std::move(clips));
    return diarizer.diarize(audio, &options, {});
}

// Turns of three voices in the order given, `length` seconds each with short pauses between.
std::vector<VoiceTurn> conversation(const std::vector<int>& order, double length, double pause = 0.6) {
    std::vector<VoiceTurn> turns;
    double t = 0.5;
    for (int speaker : order) {
        turns.push_back({speaker, t, t + length});
        t += length + pause;
    }
    return turns;
}

TEST(SpectralDiarizerTest, LabelsEachVoiceOfAConversation) {
    struct Case {
        std::vector<int> order;
        double turnSeconds;
        std::size_t speakers;
    };
    for (const auto& c : std::vector<Case>{{{0, 1, 2, 0, 1, 2, 1, 0}, 5.0, 3},
                                           {{2, 0, 1, 1, 0, 2}, 7.5, 3},
                                           {{0, 1, 0, 1, 0}, 4.0, 2},
                                           {{0, 1, 2, 3, 2, 1, 0, 3}, 5.0, 4}}) {
        const auto turns = conversation(c.order, c.turnSeconds);
        const double seconds = turns.back().end + 1.0;
        const auto result = diarize(toneSpeech(turns, seconds));
        EXPECT_EQ(speakersOf(result).size(), c.speakers);
        EXPECT_LE(diarizationErrorRate(turns, result, seconds), 0.05);
        // Speakers are numbered in the order they first speak.
        ASSERT_FALSE(result.segments().empty());
        EXPECT_EQ(result.segments().front().speaker().speakerId(), 0);
    }
}

TEST(SpectralDiarizerTest, AVoiceThatSpeaksLittleIsStillItsOwnSpeaker) {
    std::vector<VoiceTurn> turns;
    double t = 0.5;
    for (int speaker : {0, 1, 0, 2, 1, 0, 1, 2, 0, 1}) {
        const double length = speaker == 2 ? 2.0 : 9.0;
        turns.push_back({speaker, t, t + length});
        t += length + 0.5;
    }
    const auto result = diarize(toneSpeech(turns, t + 0.5));
    EXPECT_EQ(speakersOf(result).size(), 3u);
    EXPECT_LE(diarizationErrorRate(turns, result, t + 0.5), 0.05);
}

// Replies of 0.6–0.8 s between two turns of another voice, too short for a window of their own
// and without a pause long enough to start a stretch: each keeps its own speaker.
TEST(SpectralDiarizerTest, AShortReplyWithinAStretchKeepsItsSpeaker) {
    std::vector<VoiceTurn> turns;
    std::vector<VoiceTurn> replies;
    double t = 0.5;
    for (int round = 0; round < 4; ++round) {
        const int speaker = round % 2 == 0 ? 0 : 2;
        turns.push_back({speaker, t, t + 6.0});
        replies.push_back({1, t + 6.15, t + 6.15 + 0.6 + 0.1 * round});
        turns.push_back(replies.back());
        turns.push_back({speaker, replies.back().end + 0.15, replies.back().end + 4.15});
        turns.push_back({1, turns.back().end + 0.6, turns.back().end + 5.6});
        t = turns.back().end + 0.6;
    }
    const auto result = diarize(toneSpeech(turns, t + 0.5));
    ASSERT_EQ(speakersOf(result).size(), 3u);
    const auto speakerAt = [&](double time) {
        for (const auto& turn : result.segments()) {
            if (turn.startTime() <= time && time < turn.endTime())
                return turn.speaker().speakerId().value_or(-1);
        }
        return std::int64_t{-1};
    };
    const std::int64_t own = speakerAt(turns[3].start + 2.0); // a long turn of the replying voice
    for (const auto& reply : replies)
        EXPECT_EQ(speakerAt((reply.start + reply.end) / 2), own) << reply.start;
}

// A stand-in encoder whose print of a window that holds two voices points a way of its own, like
// neither voice though nearer the louder, as a real encoder's print can where one voice hands over
// to another.
class TurnBlurringEncoder final : public SpeakerEncoder {
  public:
    std::int64_t windowSamples() const override { return 25600; }
    std::vector<std::vector<float>> embed(const std::vector<std::span<const float>>& windows) const override {
        std::vector<std::vector<float>> prints;
        for (const auto& window : windows) {
            std::vector<float> print(kVoicePitches.size() + 1, 0.3f);
            std::size_t heard = 0;
            std::size_t loudest = 0;
            float most = 0.0f;
            for (std::size_t v = 0; v < kVoicePitches.size(); ++v) {
                const float level = std::sqrt(tonePower(window, kVoicePitches[v]));
                heard += level > 0.1f ? 1 : 0; // a voice at 0.5 over a fifth of the window
                if (level > most) {
                    most = level;
                    loudest = v;
                }
            }
            if (heard > 1) {
                print[kVoicePitches.size()] = 1.0f;
                print[loudest] = 0.5f;
            } else {
                print[loudest] = 1.0f;
            }
            prints.push_back(print);
        }
        return prints;
    }
};

// Under 40 s of speech, where the speakers are counted from the eigengap.
TEST(SpectralDiarizerTest, WindowsOverATurnAreNoSpeakerOfTheirOwn) {
    struct Case {
        std::string name;
        std::vector<VoiceTurn> turns;
        std::size_t speakers;
    };
    const std::vector<Case> cases{
        {"two voices handing over without a pause",
         {{0, 0.5, 4.5}, {1, 4.5, 8.5}, {0, 8.5, 12.5}, {1, 12.5, 16.5}, {0, 16.5, 20.5}, {1, 20.5, 24.5}},
         2},
        {"a third voice alone for 2 s between two others",
         {{0, 0.5, 8.5}, {2, 9.1, 11.1}, {1, 11.7, 19.7}, {0, 20.3, 26.3}, {1, 26.9, 32.9}},
         3},
        {"a third voice for 3 s between two others without a pause",
         {{0, 0.5, 8.5}, {2, 8.5, 11.5}, {1, 11.5, 19.5}, {0, 19.5, 25.5}, {1, 25.5, 31.5}},
         3},
    };
    const SpectralDiarizer::NetworkLoader networks = [] {
        return SpeakerNetworks{std::make_shared<EnergyActivity>(), std::make_shared<TurnBlurringEncoder>()};
    };
    // One speaker per frame: what this asks is who speaks, and a lone high tone is heard as a
    // second series of harmonics over a lower one (1100 Hz as the 7th harmonic of 157 Hz).
    SpectralDiarizerSettings settings;
    settings.turns.twoSpeakers = false;
    for (const auto& c : cases) {
        const double seconds = c.turns.back().end + 0.5;
        SpectralDiarizer diarizer(networks, std::nullopt, settings);
        const auto result = diarizer.diarize(toneSpeech(c.turns, seconds), nullptr, {});
        EXPECT_EQ(speakersOf(result).size(), c.speakers) << c.name;
        EXPECT_LE(diarizationErrorRate(c.turns, result, seconds), 0.05) << c.name;
    }
}

TEST(SpectralDiarizerTest, OneVoiceIsOneSpeakerWhateverItsPauses) {
    const std::vector<VoiceTurn> turns{{1, 0.3, 9.0}, {1, 9.8, 12.0}, {1, 13.0, 30.0}, {1, 30.4, 31.0}};
    const auto result = diarize(toneSpeech(turns, 32.0));
    EXPECT_EQ(speakersOf(result), std::set<std::int64_t>{0});
    EXPECT_LE(diarizationErrorRate(turns, result, 32.0), 0.05);
}

// The pitch encoder, telling what background the diarizer asked it to hear in the pauses and what
// it then took away from the windows. Its background is the mean power of the samples it heard.
class ListeningEncoder final : public SpeakerEncoder {
  public:
    std::int64_t windowSamples() const override { return voices_.windowSamples(); }
    std::vector<std::vector<float>> embed(const std::vector<std::span<const float>>& windows) const override {
        return voices_.embed(windows);
    }
    std::vector<float> background(std::span<const float> quiet) const override {
        if (quiet.empty())
            return {};
        float power = 0.0f;
        for (float s : quiet)
            power += s * s;
        return {power / static_cast<float>(quiet.size())};
    }
    std::vector<std::vector<float>> embedWithout(const std::vector<std::span<const float>>& windows,
                                                 std::span<const float> background) const override {
        const std::lock_guard lock(mutex_);
        takenAway.emplace_back(background.begin(), background.end());
        return voices_.embed(windows);
    }
    mutable std::vector<std::vector<float>> takenAway; // per call of embedWithout

  private:
    PitchEncoder voices_;
    mutable std::mutex mutex_;
};

TEST(SpectralDiarizerTest, TakesTheBackgroundOfThePausesAwayWhenItIsNearTheSpeech) {
    struct Case {
        const char* name;
        float voice; // the tones' amplitude
        float noise; // the deviation of the noise under everything
        bool takenAway;
        float faint = 0.0f; // a voice too faint for the activity, after the last turn
        double missing = 0; // seconds of digital silence after it: chunks the recorder never kept
    };
    // The energy activity hears speech from a deviation of 0.007 (0.35): the noise stays below it.
    const std::vector<Case> cases{
        {"silent pauses", 0.02f, 0.0f, false},
        {"noise 11 dB below the speech", 0.02f, 0.004f, true},
        {"noise 20 dB below the speech", 0.04f, 0.0028f, false},
        // A recorded room is never digital silence: its quietest sound is a 16-bit sample's step.
        {"a voice too faint to be heard as speech, in silent pauses", 0.02f, 0.00003f, false, 0.008f},
        {"that voice over the noise", 0.02f, 0.004f, true, 0.008f},
        {"the noise with a long stretch of missing audio", 0.02f, 0.004f, true, 0.0f, 30.0},
    };
    const auto turns = conversation({0, 1, 2, 0, 1, 2}, 4.0, 1.5);
    const double seconds = turns.back().end + 2.0;
    for (const auto& c : cases) {
        auto audio = toneSpeech(turns, seconds, c.voice);
        const auto faint = toneSpeech({{3, turns.back().end + 0.4, seconds - 0.2}}, seconds, c.faint);
        std::transform(audio.begin(), audio.end(), faint.begin(), audio.begin(), std::plus<>());
        std::uint64_t state = 7;
        for (float& s : audio) { // uniform noise of deviation c.noise
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            s += c.noise * std::sqrt(3.0f) * (2.0f * static_cast<float>(state >> 40) / 16777216.0f - 1.0f);
        }
        audio.resize(audio.size() + static_cast<std::size_t>(c.missing * kToneRate), 0.0f);
        const auto encoder = std::make_shared<ListeningEncoder>();
        SpectralDiarizer diarizer([encoder] {
            return SpeakerNetworks{std::make_shared<EnergyActivity>(), encoder};
        });
        diarizer.diarize(audio, nullptr, {});
        ASSERT_FALSE(encoder->takenAway.empty()) << c.name;
        for (const auto& background : encoder->takenAway) {
            ASSERT_EQ(background.size(), c.takenAway ? 1u : 0u) << c.name;
            // Heard in the pauses only: the noise's power, none of the tones' (the faint one's
            // frames lie above the recording's floor).
            if (c.takenAway) {
                EXPECT_NEAR(background.front(), c.noise * c.noise, 0.1f * c.noise * c.noise) << c.name;
            }
        }
    }
}

// An encoder whose print of a window is each voice's level and, `gain` times as strong, the level of
// a note that plays under everything (3 kHz), at unit length: the note adds one direction of its
// own to every print, as music under the talk does, and brings every two voices' prints closer.
// It counts the windows it printed that hold no voice (the pauses' own sound).
class MusicHearingEncoder final : public SpeakerEncoder {
  public:
    static constexpr float kNote = 3000.0f;

    explicit MusicHearingEncoder(float gain) : gain_(gain) {}
    std::int64_t windowSamples() const override { return 25600; }
    std::vector<std::vector<float>> embed(const std::vector<std::span<const float>>& windows) const override {
        std::vector<std::vector<float>> prints;
        for (const auto& window : windows) {
            std::vector<float> print;
            float voices = 0.0f;
            for (float pitch : kVoicePitches) {
                print.push_back(std::sqrt(tonePower(window, pitch)));
                voices += print.back();
            }
            print.push_back(gain_ * std::sqrt(tonePower(window, kNote)));
            float norm = 0.0f;
            for (float v : print)
                norm += v * v;
            for (float& v : print)
                v /= std::sqrt(std::max(norm, 1e-20f));
            pausePrints += voices < 1e-3f ? 1 : 0;
            prints.push_back(std::move(print));
        }
        return prints;
    }
    mutable std::atomic<int> pausePrints{0};

  private:
    float gain_;
};

// A note under two voices lifts their prints' likeness past what parts them (a cosine of 0.86); its
// print, heard in the pauses, is partly taken away from every print where the pauses lie less than
// 15 dB below the speech, and the two voices part again. Where the pauses are silent or far below
// the speech nothing is printed of them and the prints are as heard.
TEST(SpectralDiarizerTest, APrintOfThePausesSoundIsTakenAwayWhereItIsNearTheSpeech) {
    struct Case {
        const char* name;
        float note;   // the note's amplitude under everything
        float weight; // the share of each print's component along the pauses' print taken away
        std::size_t speakers;
        bool pausesPrinted;
        double missing = 0; // seconds of digital silence at the end: chunks the recorder never kept
    };
    // The voices at 0.02; the note stays below the energy activity's speech (a deviation of 0.007).
    const float defaultWeight = SpectralDiarizerSettings{}.pausesPrintWeight;
    const std::vector<Case> cases{
        {"a note 9 dB below the speech", 0.008f, defaultWeight, 2, true},
        {"that note with a long stretch of missing audio", 0.008f, defaultWeight, 2, true, 30.0},
        {"that note with nothing taken away", 0.008f, 0.0f, 1, false},
        {"silent pauses", 0.0f, defaultWeight, 2, false},
        {"a note 23 dB below the speech, weaker in the prints", 0.0016f, defaultWeight, 2, false},
    };
    const auto turns = conversation({0, 1, 0, 1, 0, 1}, 4.0, 1.5);
    const double seconds = turns.back().end + 2.0;
    for (const auto& c : cases) {
        auto audio = toneSpeech(turns, seconds, 0.02f);
        const float w = 2.0f * std::numbers::pi_v<float> * MusicHearingEncoder::kNote / kToneRate;
        for (std::size_t i = 0; i < audio.size(); ++i)
            audio[i] += c.note * std::sin(w * static_cast<float>(i));
        audio.resize(audio.size() + static_cast<std::size_t>(c.missing * kToneRate), 0.0f);
        const auto encoder = std::make_shared<MusicHearingEncoder>(6.3f);
        SpectralDiarizerSettings settings;
        settings.pausesPrintWeight = c.weight;
        SpectralDiarizer diarizer(
            [encoder] {
                return SpeakerNetworks{std::make_shared<EnergyActivity>(), encoder};
            },
            std::nullopt, settings);
        const auto result = diarizer.diarize(audio, nullptr, {});
        EXPECT_EQ(speakersOf(result).size(), c.speakers) << c.name;
        EXPECT_EQ(encoder->pausePrints > 0, c.pausesPrinted) << c.name;
        if (c.speakers == 2) {
            EXPECT_LE(diarizationErrorRate(turns, result, seconds), 0.05) << c.name;
        }
    }
}

// The result counts the people the voices are (`personOf`, per voice) and labels them as one
// speaker each.
void expectPeople(const DiarizationResult& result, std::vector<VoiceTurn> turns,
                  const std::vector<int>& personOf, double seconds, const char* name) {
    for (auto& turn : turns)
        turn.speaker = personOf[static_cast<std::size_t>(turn.speaker)];
    EXPECT_EQ(speakersOf(result).size(), std::set<int>(personOf.begin(), personOf.end()).size()) << name;
    EXPECT_LE(diarizationErrorRate(turns, result, seconds), 0.05) << name;
}

// The pitch encoder, whose prints through the line hear voices 0 (220 Hz, below the line's band)
// and 1 (520 Hz) as one voice when `oneThroughLine`: one person in the room and dialled in.
class LineEncoder final : public SpeakerEncoder {
  public:
    explicit LineEncoder(bool oneThroughLine) : oneThroughLine_(oneThroughLine) {}
    std::int64_t windowSamples() const override { return voices_.windowSamples(); }
    std::vector<std::vector<float>> embed(const std::vector<std::span<const float>>& windows) const override {
        return voices_.embed(windows);
    }
    std::vector<std::vector<float>> embedThroughLine(const std::vector<std::span<const float>>& windows,
                                                     std::span<const float> /*background*/) const override {
        auto prints = voices_.embed(windows);
        if (oneThroughLine_) {
            for (auto& p : prints) {
                p[1] = std::max(p[0], p[1]);
                p[0] = 0.0f;
            }
        }
        ++lineCalls;
        return prints;
    }
    mutable std::atomic<int> lineCalls{0};

  private:
    PitchEncoder voices_;
    bool oneThroughLine_;
};

// Two groups of different bands join when the line hears them as one voice, and only then.
TEST(SpectralDiarizerTest, GroupsOfTwoBandsJoinWhenTheLineHearsOneVoice) {
    struct Case {
        const char* name;
        std::vector<int> order;
        bool oneThroughLine;
        std::vector<int> personOf; // per voice
    };
    const std::vector<Case> cases{
        {"one voice two ways", {0, 1, 0, 1, 0, 1}, true, {0, 0}},
        {"one voice two ways and another", {0, 1, 2, 0, 1, 2}, true, {0, 0, 1}},
        {"two voices of two bands", {0, 1, 0, 1, 0, 1}, false, {0, 1}},
        // A voice dialled in for one word has one window: nothing shows it alike to anyone.
        {"two voices of two bands, one heard once briefly", {0, 0, 1, 0}, false, {0, 1}},
    };
    for (const auto& c : cases) {
        auto turns = conversation(c.order, 5.0);
        if (c.order == std::vector<int>{0, 0, 1, 0}) {
            turns[2].end = turns[2].start + 1.2;
            turns[3] = {0, turns[2].end + 0.6, turns[2].end + 5.6};
        }
        const auto encoder = std::make_shared<LineEncoder>(c.oneThroughLine);
        SpectralDiarizer diarizer([encoder] {
            return SpeakerNetworks{std::make_shared<EnergyActivity>(), encoder};
        });
        const double seconds = turns.back().end + 1.0;
        const auto result = diarizer.diarize(toneSpeech(turns, seconds), nullptr, {});
        expectPeople(result, turns, c.personOf, seconds, c.name);
        EXPECT_GT(encoder->lineCalls, 0) << c.name;
    }
}

// Voices of two tones, a low one (150 or 220 Hz) and a high one (1900 or 2600 Hz) at half its
// amplitude: muffling one takes its high tone down and keeps most of its power below 300 Hz, the
// telephone line's lower edge, as before.
const std::vector<float> kTwoTonePitches{150.0f, 220.0f, 1900.0f, 2600.0f};

// An encoder over those voices: its print of a window is each tone's level, the high ones weighed
// three times, at unit length; its long-term spectrum two bands, the low tones' and the high tones'
// log power. A muffled microphone moves a voice's print as far as another voice; shifting the bands
// undoes that, but not another voice.
class TwoBandEncoder final : public SpeakerEncoder {
  public:
    std::int64_t windowSamples() const override { return 25600; }
    std::vector<std::vector<float>> embed(const std::vector<std::span<const float>>& windows) const override {
        return embedShifted(windows, {}, std::vector<float>{0.0f, 0.0f});
    }
    std::vector<float> longTermSpectrum(const std::vector<std::span<const float>>& windows,
                                        std::span<const float> /*background*/) const override {
        std::vector<float> spectrum(2, 0.0f);
        for (const auto& window : windows) {
            const auto power = powers(window);
            spectrum[0] += std::log(power[0] + power[1] + 1e-9f) / static_cast<float>(windows.size());
            spectrum[1] += std::log(power[2] + power[3] + 1e-9f) / static_cast<float>(windows.size());
        }
        ++spectra;
        return spectrum;
    }
    std::vector<std::vector<float>> embedShifted(const std::vector<std::span<const float>>& windows,
                                                 std::span<const float> /*background*/,
                                                 std::span<const float> shift) const override {
        std::vector<std::vector<float>> prints;
        for (const auto& window : windows) {
            auto print = powers(window);
            float norm = 0.0f;
            for (std::size_t k = 0; k < print.size(); ++k) {
                print[k] = (k < 2 ? 1.0f : 3.0f) * std::sqrt(print[k] * std::exp(shift[k / 2]));
                norm += print[k] * print[k];
            }
            for (float& v : print)
                v /= std::sqrt(std::max(norm, 1e-20f));
            prints.push_back(std::move(print));
        }
        return prints;
    }
    mutable std::atomic<int> spectra{0};

  private:
    static std::vector<float> powers(std::span<const float> window) {
        std::vector<float> out;
        for (float pitch : kTwoTonePitches)
            out.push_back(tonePower(window, pitch));
        return out;
    }
};

// Turns of voices of two tones each (kTwoTonePitches' indices, the high tone at `high` of the low
// one's amplitude: 0.5 as recorded).
std::vector<float> twoToneSpeech(const std::vector<VoiceTurn>& turns, double seconds,
                                 const std::vector<std::array<std::size_t, 2>>& tones,
                                 const std::vector<float>& high) {
    std::vector<float> audio(static_cast<std::size_t>(seconds * kToneRate), 0.0f);
    for (const auto& turn : turns) {
        const auto v = static_cast<std::size_t>(turn.speaker);
        const auto last = std::min(audio.size(), static_cast<std::size_t>(turn.end * kToneRate));
        for (std::size_t k = 0; k < 2; ++k) {
            const float w = 2.0f * std::numbers::pi_v<float> * kTwoTonePitches[tones[v][k]] / kToneRate;
            const float amplitude = k == 0 ? 0.3f : 0.3f * high[v];
            for (auto i = static_cast<std::size_t>(turn.start * kToneRate); i < last; ++i)
                audio[i] += amplitude * std::sin(w * static_cast<float>(i));
        }
    }
    return audio;
}

// One voice heard half through a muffled microphone is one person, beside another voice too; two
// voices stay two, whether one of them is muffled or their spectra are alike.
TEST(SpectralDiarizerTest, GroupsOneFilterApartJoinWhenEqualisedPrintsAreOneVoice) {
    struct Case {
        const char* name;
        std::vector<std::array<std::size_t, 2>> tones; // per voice
        std::vector<float> high;                       // per voice
        std::vector<int> personOf;                     // per voice
    };
    const std::vector<Case> cases{
        {"one voice, half muffled", {{0, 2}, {0, 2}}, {0.5f, 0.025f}, {0, 0}},
        {"that voice and another", {{0, 2}, {0, 2}, {1, 3}}, {0.5f, 0.025f, 0.5f}, {0, 0, 1}},
        {"a voice and another muffled", {{0, 2}, {1, 3}}, {0.5f, 0.025f}, {0, 1}},
        {"two voices of one spectrum", {{0, 2}, {1, 3}}, {0.5f, 0.5f}, {0, 1}},
    };
    for (const auto& c : cases) {
        std::vector<int> order;
        for (int round = 0; round < 3; ++round)
            for (std::size_t v = 0; v < c.tones.size(); ++v)
                order.push_back(static_cast<int>(v));
        const auto turns = conversation(order, 5.0);
        const double seconds = turns.back().end + 1.0;
        const auto encoder = std::make_shared<TwoBandEncoder>();
        SpectralDiarizer diarizer([encoder] {
            return SpeakerNetworks{std::make_shared<EnergyActivity>(), encoder};
        });
        const auto result = diarizer.diarize(twoToneSpeech(turns, seconds, c.tones, c.high), nullptr, {});
        expectPeople(result, turns, c.personOf, seconds, c.name);
        EXPECT_GT(encoder->spectra, 0) << c.name;
    }
}

TEST(SpectralDiarizerTest, HonoursTheCallersCountAndClips) {
    const auto turns = conversation({0, 1, 2, 0, 1, 2}, 5.0);
    const double seconds = turns.back().end + 1.0;
    const auto audio = toneSpeech(turns, seconds);
    EXPECT_EQ(speakersOf(diarize(audio, 2)).size(), 2u);
    // A few seconds, and a count set larger than they hold windows: both voices, nothing aborted.
    const auto brief = diarize(toneSpeech(conversation({0, 1}, 1.5), 4.5), 20);
    EXPECT_GE(speakersOf(brief).size(), 2u);
    // Only the first two turns are inside the clip.
    const auto clipped = diarize(audio, std::nullopt, {0.0f, 11.0f});
    EXPECT_EQ(speakersOf(clipped).size(), 2u);
    for (const auto& turn : clipped.segments())
        EXPECT_LE(turn.endTime(), 11.1f);
}

TEST(SpectralDiarizerTest, ShortAndSilentAudio) {
    EXPECT_TRUE(diarize({}).segments().empty());
    EXPECT_TRUE(diarize(std::vector<float>(16000 * 5, 0.0f)).segments().empty());
    // Shorter than one window: embedded padded, one turn over the speech.
    const auto result = diarize(toneSpeech({{2, 0.2, 0.9}}, 1.0));
    ASSERT_EQ(result.segments().size(), 1u);
    EXPECT_NEAR(result.segments().front().startTime(), 0.2, 0.07);
    EXPECT_NEAR(result.segments().front().endTime(), 0.9, 0.07);
}

TEST(SpectralDiarizerTest, ReportsProgressRisingFromZeroToHundred) {
    SpectralDiarizer diarizer(toneNetworks);
    std::vector<std::int64_t> seen;
    const auto turns = conversation({0, 1, 0}, 6.0);
    diarizer.diarize(toneSpeech(turns, 20.0), nullptr,
                     [&](const DiarizationProgress& p) { seen.push_back(p.completedUnitCount); });
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) &&
                std::adjacent_find(seen.begin(), seen.end()) == seen.end());
}

// A stop request made while the windows are printed (the first batch's progress) or once the
// clustering is done (75) ends the diarization with the cancellation; the encoder is asked for
// nothing more.
TEST(SpectralDiarizerTest, AStopRequestEndsTheDiarizationAtItsNextBatchOrStage) {
    class CountingEncoder final : public SpeakerEncoder {
      public:
        explicit CountingEncoder(std::stop_token stop) : stop_(std::move(stop)) {}
        std::int64_t windowSamples() const override { return voices_.windowSamples(); }
        std::vector<std::vector<float>>
        embed(const std::vector<std::span<const float>>& windows) const override {
            if (stop_.stop_requested())
                ++callsAfterStop;
            return voices_.embed(windows);
        }
        mutable std::atomic<int> callsAfterStop = 0;

      private:
        PitchEncoder voices_;
        std::stop_token stop_;
    };
    const auto audio = toneSpeech(conversation({0, 1, 2, 0}, 8.0), 36.0);
    SpectralDiarizerSettings settings;
    settings.windowsPerBatch = 4;
    for (const std::int64_t stopAt : {11, 75}) {
        std::stop_source stop;
        const auto encoder = std::make_shared<CountingEncoder>(stop.get_token());
        SpectralDiarizer diarizer(
            [encoder] {
                return SpeakerNetworks{std::make_shared<EnergyActivity>(), encoder};
            },
            std::nullopt, settings);
        const auto progress = [&](const DiarizationProgress& p) {
            if (p.completedUnitCount >= stopAt)
                stop.request_stop();
        };
        EXPECT_THROW(diarizer.diarize(audio, nullptr, progress, stop.get_token()),
                     velnote::platform::CancellationError)
            << stopAt;
        EXPECT_EQ(encoder->callsAfterStop, 0) << stopAt;
    }
}

// Networks whose outputs do not fit what was asked.
class LyingEncoder final : public SpeakerEncoder {
  public:
    explicit LyingEncoder(int lie) : lie_(lie) {}
    std::int64_t windowSamples() const override { return 25600; }
    std::vector<std::vector<float>> embed(const std::vector<std::span<const float>>& windows) const override {
        std::vector<std::vector<float>> out(windows.size(), {0.5f, 0.5f});
        if (lie_ == 0)
            out.pop_back();
        else if (lie_ == 1)
            out.back() = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
        else
            out.back() = {1.0f};
        return out;
    }

  private:
    int lie_;
};

class LyingActivity final : public SpeechActivity {
  public:
    explicit LyingActivity(int lie) : lie_(lie) {}
    std::int64_t frameSamples() const override { return 512; }
    std::vector<float> speechProbabilities(std::span<const float> samples) const override {
        std::vector<float> p(samples.size() / 512 + (lie_ == 0 ? 5 : 0), 0.9f);
        if (lie_ == 1)
            p[3] = std::numeric_limits<float>::infinity();
        return p;
    }

  private:
    int lie_;
};

TEST(SpectralDiarizerTest, RefusesBadAudioAndNetworkOutputThatDoesNotFit) {
    const auto audio = toneSpeech({{0, 0.0, 4.0}}, 4.0);
    auto bad = audio;
    bad[1000] = std::numeric_limits<float>::quiet_NaN();
    expectRefused([&] { diarize(bad); }, "sample 1000");
    expectRefused([&] { diarize(audio, std::nullopt, {1.0f, 9.0f}); }, "not a range");

    const auto expectBadOutput = [&](SpeakerNetworks nets) {
        SpectralDiarizer diarizer([nets] { return nets; });
        try {
            diarizer.diarize(audio, nullptr, {});
            ADD_FAILURE() << "expected invalidModelOutput";
        } catch (const DiarithError& e) {
            EXPECT_EQ(e.code(), DiarithError::Code::invalidModelOutput) << e.what();
        }
    };
    for (int lie : {0, 1, 2})
        expectBadOutput({std::make_shared<EnergyActivity>(), std::make_shared<LyingEncoder>(lie)});
    for (int lie : {0, 1})
        expectBadOutput({std::make_shared<LyingActivity>(lie), std::make_shared<PitchEncoder>()});
}

TEST(SpectralDiarizerTest, LoadsOnFirstNeedAndKeepsAFailedLoadUnloaded) {
    int loads = 0;
    bool fail = true;
    SpectralDiarizer diarizer([&]() -> SpeakerNetworks {
        ++loads;
        if (fail)
            throw DiarithError::modelUnavailable("no networks here");
        return toneNetworks();
    });
    EXPECT_EQ(diarizer.modelState(), basalith::ModelState::unloaded);
    EXPECT_THROW(diarizer.diarize(std::vector<float>(16000, 0.0f), nullptr, {}), DiarithError);
    EXPECT_EQ(diarizer.modelState(), basalith::ModelState::unloaded);
    fail = false;
    diarizer.loadModels();
    diarizer.diarize(std::vector<float>(16000, 0.0f), nullptr, {});
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(diarizer.modelState(), basalith::ModelState::loaded);
    diarizer.unloadModels();
    EXPECT_EQ(diarizer.modelState(), basalith::ModelState::unloaded);
}

TEST(SpeakerTurnsTest, SpeechStretchesByHysteresisJoinedAcrossShortPauses) {
    SpeakerTurns::Settings settings;
    settings.minSilenceSeconds = 0.09f; // 3 frames at 31.25 per second
    settings.minSpeechSeconds = 0.09f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    //                                  0    1    2    3    4    5    6    7    8    9    10   11   12   13
    const std::vector<float> p{0.1f, 0.6f, 0.4f, 0.4f, 0.2f, 0.1f, 0.1f,
                               0.1f, 0.9f, 0.9f, 0.3f, 0.1f, 0.9f, nan};
    EXPECT_THAT(SpeakerTurns::speechStretches(p, 31.25f, settings),
                ElementsAre(FrameRange{1, 4}, FrameRange{8, 13}));
    settings.minSilenceSeconds = 0.0f;
    settings.minSpeechSeconds = 0.0f;
    EXPECT_THAT(SpeakerTurns::speechStretches(p, 31.25f, settings),
                ElementsAre(FrameRange{1, 4}, FrameRange{8, 10}, FrameRange{12, 13}));
}

TEST(SpeakerTurnsTest, WindowsCoverEveryStretchWithinTheAudio) {
    // Frames of 100 samples, windows of 1000, step 400.
    EXPECT_THAT(SpeakerTurns::windowStarts({{0, 25}}, 100, 1000, 400, 10000),
                ElementsAre(0, 400, 800, 1200, 1500));
    EXPECT_THAT(SpeakerTurns::windowStarts({{0, 18}}, 100, 1000, 400, 10000), ElementsAre(0, 400, 800));
    // Short stretches: one centred window, kept inside the audio.
    EXPECT_THAT(SpeakerTurns::windowStarts({{50, 52}, {1, 3}, {97, 100}}, 100, 1000, 400, 10000),
                ElementsAre(0, 4600, 9000));
    // Audio shorter than a window.
    EXPECT_THAT(SpeakerTurns::windowStarts({{1, 5}}, 100, 1000, 400, 600), ElementsAre(0));
}

// A pitch under 300 Hz counts as low band, a formant's 1 kHz does not; only the stretches are heard.
TEST(SpeakerTurnsTest, LowBandShareOfTheStretchesSpeech) {
    const auto tone = [](double hertz, std::size_t samples) {
        std::vector<float> out(samples);
        for (std::size_t i = 0; i < samples; ++i)
            out[i] = static_cast<float>(
                0.5 * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / 16000.0));
        return out;
    };
    const auto low = tone(120.0, 16000);
    const auto high = tone(1000.0, 16000);
    std::vector<float> both(16000);
    for (std::size_t i = 0; i < both.size(); ++i)
        both[i] = low[i] + high[i];
    const std::vector<FrameRange> all{{0, 31}};
    EXPECT_GT(SpeakerTurns::lowBandShare(low, all, 512, 300.0f), 0.9f);
    EXPECT_LT(SpeakerTurns::lowBandShare(high, all, 512, 300.0f), 0.1f);
    EXPECT_NEAR(SpeakerTurns::lowBandShare(both, all, 512, 300.0f), 0.5f, 0.1f);
    // The low tone's second half, outside the one stretch, is not heard.
    std::vector<float> lowThenHigh(high);
    std::copy(low.begin() + 8000, low.end(), lowThenHigh.begin() + 8000);
    EXPECT_LT(SpeakerTurns::lowBandShare(lowThenHigh, {{0, 15}}, 512, 300.0f), 0.1f);
    EXPECT_EQ(SpeakerTurns::lowBandShare(low, {}, 512, 300.0f), 0.0f);
    EXPECT_EQ(SpeakerTurns::lowBandShare(std::vector<float>(16000, 0.0f), all, 512, 300.0f), 0.0f);
}

TEST(SpeakerTurnsTest, ShortRunsJoinTheirLongerNeighbourWithinAStretch) {
    struct Case {
        std::vector<std::int64_t> speakers;
        std::vector<FrameRange> stretches;
        std::vector<std::int64_t> smoothed;
    };
    const std::vector<Case> cases{
        {{0, 0, 0, 1, 0, 0, 2, 2, 2, 2}, {{0, 10}}, {0, 0, 0, 0, 0, 0, 2, 2, 2, 2}},
        {{0, 0, 1, 1, 1, 1, 0, 0, 0}, {{0, 9}}, {1, 1, 1, 1, 1, 1, 0, 0, 0}},
        // A run shorter than the minimum stays when its stretch holds nothing else.
        {{-1, 1, 1, -1, 0, 0, 0, 0}, {{1, 3}, {4, 8}}, {-1, 1, 1, -1, 0, 0, 0, 0}},
        {{0, 1, 0, 1, 0, 1, 0}, {{0, 7}}, {1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        auto speakers = c.speakers;
        SpeakerTurns::smoothTurns(speakers, c.stretches, 3);
        EXPECT_EQ(speakers, c.smoothed);
    }
}

TEST(SpeakerTurnsTest, FramesMoveWhereShortSpansLeanClearlyToAnotherSpeaker) {
    // Frames of 100 samples, spans of 400 starting at frames 0, 4, 6 and 8; two speakers.
    const std::vector<std::int64_t> starts{0, 400, 600, 800};
    const auto spans = SpeakerTurns::frameScores(
        12, starts, {{0.9f, 0.1f}, {0.2f, 0.9f}, {0.2f, 0.9f}, {0.9f, 0.1f}}, 100, 400);
    const std::vector<std::int64_t> one(12, 0);
    struct Case {
        std::vector<std::int64_t> speakers;
        float margin;
        std::int64_t minMoveFrames;
        std::vector<std::int64_t> moved;
    };
    const std::vector<Case> cases{
        // Frames 4–7 lean to speaker 1 by 0.7 (8 and 9 share a span of each).
        {one, 0.0f, 3, {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}},
        // A lean under the margin, or a moved run too short, moves nothing.
        {one, 0.8f, 3, one},
        {one, 0.0f, 5, one},
        // Frames without a speaker keep none.
        {{0, 0, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0}, 0.0f, 2, {0, 0, 0, 0, -1, -1, 1, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        auto speakers = c.speakers;
        SpeakerTurns::reassignFrames(speakers, spans, c.margin, c.minMoveFrames);
        EXPECT_EQ(speakers, c.moved);
    }
}

// Runs of equal items, (item, count) pairs joined.
template <class T> std::vector<T> runsOf(std::initializer_list<std::pair<T, int>> runs) {
    std::vector<T> out;
    for (const auto& [item, count] : runs)
        out.insert(out.end(), static_cast<std::size_t>(count), item);
    return out;
}

TEST(SpeakerTurnsTest, GroupsThatOnlyBlurATurnJoinTheNearestSpeaker) {
    // Frames of 100 samples, windows of 400 every 100; prints of voices a and b, and of windows
    // that hear both, nearer one of them.
    using Print = std::vector<float>;
    const Print a{1, 0, 0}, b{0, 1, 0}, nearA{0.6f, 0.3f, 0.7f}, nearB{0.3f, 0.6f, 0.7f};
    std::vector<std::int64_t> steps;
    for (std::int64_t s = 0; s < 1600; s += 100)
        steps.push_back(s);
    const std::vector<FrameRange> one{{0, 20}};
    struct Case {
        std::string name;
        std::vector<Print> prints;
        std::vector<std::int64_t> labels;
        std::vector<std::int64_t> kept;
        std::vector<std::int64_t> starts;
        std::vector<FrameRange> stretches;
    };
    const std::vector<Case> cases{
        {"one turn", runsOf<Print>({{a, 5}, {nearA, 2}, {b, 5}}),
         runsOf<std::int64_t>({{0, 5}, {2, 2}, {1, 5}}), runsOf<std::int64_t>({{0, 7}, {1, 5}}), steps, one},
        {"two turns, labels renumbered", runsOf<Print>({{a, 5}, {nearA, 1}, {b, 5}, {nearB, 1}, {a, 4}}),
         runsOf<std::int64_t>({{1, 5}, {0, 1}, {2, 5}, {0, 1}, {1, 4}}),
         runsOf<std::int64_t>({{0, 6}, {1, 6}, {0, 4}}), steps, one},
        {"a turn less than a window after the start of a stretch",
         runsOf<Print>({{a, 3}, {nearB, 2}, {b, 5}}),
         runsOf<std::int64_t>({{0, 3}, {2, 2}, {1, 5}}),
         runsOf<std::int64_t>({{0, 3}, {1, 7}}),
         {0, 100, 200, 800, 900, 1000, 1100, 1200, 1300, 1400},
         {{0, 6}, {8, 20}}},
        {"a group between two windows of one speaker", runsOf<Print>({{a, 5}, {nearA, 2}, {a, 5}}),
         runsOf<std::int64_t>({{0, 5}, {1, 2}, {0, 5}}), runsOf<std::int64_t>({{0, 5}, {1, 2}, {0, 5}}),
         steps, one},
        {"a run reaching beyond the window before it", runsOf<Print>({{a, 5}, {nearA, 5}, {b, 5}}),
         runsOf<std::int64_t>({{0, 5}, {1, 5}, {2, 5}}), runsOf<std::int64_t>({{0, 5}, {1, 5}, {2, 5}}),
         steps, one},
        // Its one window, centred on it, overlaps the windows of the stretches around it.
        {"a short reply in a stretch of its own",
         runsOf<Print>({{a, 3}, {nearA, 1}, {b, 3}}),
         runsOf<std::int64_t>({{0, 3}, {1, 1}, {2, 3}}),
         runsOf<std::int64_t>({{0, 3}, {1, 1}, {2, 3}}),
         {0, 100, 250, 600, 950, 1100, 1200},
         {{0, 6}, {7, 9}, {10, 16}}},
        {"a group with one run of its own", runsOf<Print>({{a, 5}, {nearA, 1}, {b, 5}, {nearB, 5}}),
         runsOf<std::int64_t>({{0, 5}, {2, 1}, {1, 5}, {2, 5}}),
         runsOf<std::int64_t>({{0, 5}, {2, 1}, {1, 5}, {2, 5}}), steps, one},
    };
    for (const auto& c : cases) {
        const std::vector<std::int64_t> starts(c.starts.begin(), c.starts.begin() + std::ssize(c.labels));
        EXPECT_EQ(SpeakerTurns::withoutTurnBlurs(c.prints, c.labels, c.stretches, starts, 100, 400), c.kept)
            << c.name;
    }
    expectRefused([&] { SpeakerTurns::withoutTurnBlurs({a, b}, {0, 1}, one, {0}, 100, 400); }, "2 labels");
    expectRefused(
        [&] {
            SpeakerTurns::withoutTurnBlurs({a, b}, {0, -1}, one, {0, 100}, 100, 400);
        },
        "no label");
}

// Each speaker's band from its own frames: in a room with a voice dialled in, the room's voice keeps
// its pitch and the line's voice does not. Frames outside the stretches count for no one.
TEST(SpeakerTurnsTest, LowBandShareOfEachSpeakersOwnFrames) {
    std::vector<float> audio(32 * 512);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const double hertz = i < 16 * 512 ? 120.0 : 1000.0;
        audio[i] = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / 16000.0));
    }
    const std::vector<FrameRange> stretches{{0, 14}, {16, 30}};
    const auto [perStretch, frames] = SpeakerTurns::bandEnergies(audio, stretches, 512, 32, 300.0f);
    ASSERT_EQ(frames.size(), 32u);
    // Per stretch, the frames add up to what the stretch holds.
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        double low = 0.0, all = 0.0;
        for (auto f = stretches[s].start; f < stretches[s].end; ++f) {
            low += frames[static_cast<std::size_t>(f)].low;
            all += frames[static_cast<std::size_t>(f)].all;
        }
        EXPECT_NEAR(low, perStretch[s].low, 1e-9 * perStretch[s].all) << s;
        EXPECT_NEAR(all, perStretch[s].all, 1e-9 * perStretch[s].all) << s;
    }
    EXPECT_EQ(frames[15].all, 0.0) << "a frame between the stretches";
    // Speaker 2 speaks low and high, speaker 1 never speaks, speaker 3 speaks only outside the
    // stretches.
    const auto speakers = runsOf<std::int64_t>({{0, 10}, {2, 4}, {3, 2}, {2, 4}, {4, 12}});
    const auto shares = SpeakerTurns::speakerLowBandShares(speakers, frames);
    ASSERT_EQ(shares.size(), 5u);
    EXPECT_GT(shares[0], 0.9f);
    EXPECT_EQ(shares[1], 0.0f);
    EXPECT_NEAR(shares[2], 0.5f, 0.1f);
    EXPECT_EQ(shares[3], 0.0f);
    EXPECT_LT(shares[4], 0.1f);
    EXPECT_TRUE(SpeakerTurns::speakerLowBandShares(std::vector<std::int64_t>(32, -1), frames).empty());
}

TEST(SpeakerTurnsTest, MatrixNumbersSpeakersByFirstTurn) {
    EXPECT_THAT(SpeakerTurns::speakerMatrix({-1, 4, 4, 1, -1, 4}),
                ElementsAre(ElementsAre(0, 1, 1, 0, 0, 1), ElementsAre(0, 0, 0, 1, 0, 0)));
    EXPECT_TRUE(SpeakerTurns::speakerMatrix({-1, -1}).empty());
    // A second speaker on a frame is a row of its own, numbered where it first speaks.
    EXPECT_THAT(
        SpeakerTurns::speakerMatrix({4, 4, 4, 1, 1}, {-1, 2, 1, 4, -1}),
        ElementsAre(ElementsAre(1, 1, 1, 1, 0), ElementsAre(0, 1, 0, 0, 0), ElementsAre(0, 0, 1, 1, 1)));
}

TEST(SpeakerTurnsTest, FramesThatHoldASecondVoiceAroundAChangeCarryBoth) {
    // 80 frames at 10 per second, speaker 0 then 1; one voice holds a second series of harmonics
    // at 0.03–0.07 and every fourth frame is unvoiced. A second voice lifts it by `rise`.
    constexpr float kUnvoiced = std::numeric_limits<float>::quiet_NaN();
    const auto speakers = runsOf<std::int64_t>({{0, 40}, {1, 40}});
    const auto heard = [](int from, int to, float rise) {
        std::vector<float> strengths(80);
        for (std::size_t f = 0; f < strengths.size(); ++f)
            strengths[f] = f % 4 == 3 ? kUnvoiced : 0.03f + 0.01f * static_cast<float>(f % 5);
        for (int f = from; f < to; ++f)
            strengths[static_cast<std::size_t>(f)] += rise;
        return strengths;
    };
    SpeakerTurns::Settings settings;
    settings.twoSpeakers = true;
    SpeakerTurns::Settings off = settings;
    off.twoSpeakers = false;
    const std::vector<std::int64_t> none(80, -1);
    struct Case {
        std::string name;
        std::vector<float> strengths;
        SpeakerTurns::Settings settings;
        std::vector<std::int64_t> second;
    };
    const std::vector<Case> cases{
        {"one voice after the other", heard(0, 0, 0.0f), settings, none},
        {"both voices over frames 32-46", heard(32, 47, 0.2f), settings,
         runsOf<std::int64_t>({{-1, 32}, {1, 8}, {0, 7}, {-1, 33}})},
        {"off", heard(32, 47, 0.2f), off, none},
        // A few frames of one voice that happen to hold a clear second series are not two voices.
        {"three strong frames at the change", heard(39, 42, 0.3f), settings, none},
        {"two voices too faint to count", heard(32, 47, 0.08f), settings, none},
        // Frames a little above the usual add up over a long run, but a second voice lifts each.
        {"a faint second series held long", heard(20, 60, 0.1f), settings, none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeakerTurns::secondSpeakers(speakers, {c.strengths, {}}, {}, 10.0f, c.settings), c.second)
            << c.name;
    EXPECT_EQ(SpeakerTurns::secondSpeakers(speakers, {}, {}, 10.0f, settings), none) << "nothing measured";
}

TEST(SpeakerTurnsTest, ASecondVoiceWithinOneTurnIsTheSpeakerThePrintsLeanToNext) {
    // 300 frames at 10 per second: speaker 0, then 1, then 0. One voice holds a second series at
    // 0.04-0.08; over frames 20-39 and 255-279, far from the changes, the sound holds a second
    // voice. The prints there lean next to speaker 2 (a voice the turns gave to speaker 0), and
    // elsewhere to the other speaker of the turns.
    const auto speakers = runsOf<std::int64_t>({{0, 100}, {1, 100}, {0, 100}});
    const auto heard = [](std::initializer_list<std::pair<int, int>> voices, float rise) {
        std::vector<float> strengths(300);
        for (std::size_t f = 0; f < strengths.size(); ++f)
            strengths[f] = 0.04f + 0.01f * static_cast<float>(f % 5);
        for (const auto& [from, to] : voices)
            for (int f = from; f < to; ++f)
                strengths[static_cast<std::size_t>(f)] += rise;
        return strengths;
    };
    auto leanTo = runsOf<std::int64_t>({{1, 100}, {0, 100}, {1, 100}});
    std::fill(leanTo.begin() + 15, leanTo.begin() + 40, 2);
    SpeakerTurns::Settings settings;
    settings.twoSpeakers = true;
    SpeakerTurns::Settings nearChangesOnly = settings;
    nearChangesOnly.overlapAwayTimes = 0.0f;
    SpeakerTurns::Settings askingNothing = settings;
    askingNothing.overlapEvidence = 0.0f;
    askingNothing.overlapMinVoicedFrames = 0;
    askingNothing.overlapMeanRiseAway = 0.0f;
    const std::vector<std::int64_t> none(300, -1);
    struct Case {
        std::string name;
        std::vector<float> strengths;
        std::vector<std::int64_t> leanTo;
        SpeakerTurns::Settings settings;
        std::vector<std::int64_t> second;
    };
    const std::vector<Case> cases{
        {"two voices far from the changes", heard({{20, 40}, {255, 280}}, 0.2f), leanTo, settings,
         runsOf<std::int64_t>({{-1, 20}, {2, 20}, {-1, 215}, {1, 25}, {-1, 20}})},
        {"near the changes only", heard({{20, 40}, {255, 280}}, 0.2f), leanTo, nearChangesOnly, none},
        {"without the prints' lean", heard({{20, 40}, {255, 280}}, 0.2f), {}, settings, none},
        // Within a turn no change backs the second voice up: a run as short as one at a change is
        // not enough.
        {"a short second voice within a turn", heard({{20, 32}}, 0.2f), leanTo, settings, none},
        {"one voice alone", heard({}, 0.0f), leanTo, settings, none},
        // No rise anywhere is no run, however little a run is asked for (and the search ends).
        {"one voice alone, nothing asked of a run", heard({}, 0.0f), leanTo, askingNothing, none},
        {"a few strong frames of one voice", heard({{20, 23}, {260, 263}}, 0.3f), leanTo, settings, none},
        {"a faint second series held long", heard({{10, 90}}, 0.1f), leanTo, settings, none},
    };
    // The second voice glides by a semitone in every frame; a played note would hold its pitch.
    std::vector<float> gliding(300);
    for (std::size_t f = 0; f < gliding.size(); ++f)
        gliding[f] = 200.0f * std::pow(2.0f, static_cast<float>(f % 4) / 12.0f);
    for (const auto& c : cases)
        EXPECT_EQ(SpeakerTurns::secondSpeakers(speakers, {c.strengths, gliding}, c.leanTo, 10.0f, c.settings),
                  c.second)
            << c.name;
    const std::vector<float> note(300, 294.0f);
    EXPECT_EQ(SpeakerTurns::secondSpeakers(speakers, {cases[0].strengths, note}, leanTo, 10.0f, settings),
              none)
        << "a note held over both runs";
    // Around a change too: frames 90-109 hold a second series, a voice's or a note's.
    const auto atChange = heard({{90, 110}}, 0.2f);
    EXPECT_EQ(SpeakerTurns::secondSpeakers(speakers, {atChange, gliding}, leanTo, 10.0f, settings),
              runsOf<std::int64_t>({{-1, 90}, {1, 10}, {0, 10}, {-1, 190}}));
    EXPECT_EQ(SpeakerTurns::secondSpeakers(speakers, {atChange, note}, leanTo, 10.0f, settings), none);
}

TEST(SpeakerTurnsTest, WithinTheTurnOfAVoiceHeardInAWideBandLessIsAsked) {
    // 300 frames at 10 per second: speaker 0, then 1, then 0. One voice holds a second series at
    // 0.04-0.08, gliding; far from the changes the sound holds runs of a second voice, which the
    // prints name speaker 2. A voice through a telephone line shows long runs a little above its
    // usual strength, so within its turn twice what a change asks is asked; a voice heard in a wide
    // band is asked what a change asks, a little more per frame.
    const auto speakers = runsOf<std::int64_t>({{0, 100}, {1, 100}, {0, 100}});
    const auto heard = [](int from, int to, float rise) {
        SpeakerTurns::SecondSeries out{std::vector<float>(300), std::vector<float>(300)};
        for (std::size_t f = 0; f < 300; ++f) {
            const auto at = static_cast<int>(f);
            out.strengths[f] =
                0.04f + 0.01f * static_cast<float>(f % 5) + (at >= from && at < to ? rise : 0.0f);
            out.hertz[f] = 200.0f * std::pow(2.0f, static_cast<float>(f % 4) / 12.0f);
        }
        return out;
    };
    const std::vector<std::int64_t> leanTo(300, 2);
    SpeakerTurns::Settings settings;
    settings.twoSpeakers = true;
    const std::vector<bool> wide{true, true}, line{false, false}, onlySecondWide{false, true};
    const std::vector<std::int64_t> none(300, -1);
    const auto shortRun = runsOf<std::int64_t>({{-1, 20}, {2, 12}, {-1, 268}});
    struct Case {
        std::string name;
        SpeakerTurns::SecondSeries heard;
        std::vector<bool> wideBand;
        std::vector<std::int64_t> second;
    };
    const std::vector<Case> cases{
        {"a short second voice, wide band", heard(20, 32, 0.2f), wide, shortRun},
        {"a short second voice, through a line", heard(20, 32, 0.2f), line, none},
        {"bands unknown", heard(20, 32, 0.2f), {}, none},
        {"the other speaker in a wide band", heard(20, 32, 0.2f), onlySecondWide, none},
        {"in the wide-band speaker's turn", heard(140, 152, 0.2f), onlySecondWide,
         runsOf<std::int64_t>({{-1, 140}, {2, 12}, {-1, 148}})},
        // Still no second voice: a faint run held long (one voice's stray rise, too little per
        // frame), or a few strong frames (too few voiced frames).
        {"a faint second series held long", heard(10, 90, 0.1f), wide, none},
        {"a few strong frames", heard(20, 25, 0.3f), wide, none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeakerTurns::secondSpeakers(speakers, c.heard, leanTo, 10.0f, settings, {}, c.wideBand),
                  c.second)
            << c.name;
    SpeakerTurns::Settings nearChangesOnly = settings;
    nearChangesOnly.overlapAwayTimesWide = 0.0f;
    EXPECT_EQ(
        SpeakerTurns::secondSpeakers(speakers, heard(20, 32, 0.2f), leanTo, 10.0f, nearChangesOnly, {}, wide),
        none);
}

TEST(SpeakerTurnsTest, TheRunnerUpIsTheBestScoredOtherSpeaker) {
    // Three frames, three speakers: scores per frame, and one frame no window covers.
    SpeakerTurns::FrameScores scores{
        3, {0.9f, 0.2f, 0.5f, 0.1f, 0.8f, 0.7f, 0.0f, 0.0f, 0.0f, 0.3f, 0.4f, 0.2f}, {2, 1, 0, 1}};
    EXPECT_EQ(SpeakerTurns::runnersUp({0, 1, 1, -1}, scores), (std::vector<std::int64_t>{2, 2, -1, -1}));
    EXPECT_EQ(SpeakerTurns::runnersUp({0, 1}, {}), (std::vector<std::int64_t>{-1, -1}));
}

TEST(SpeakerTurnsTest, EachSpeakerIsMeasuredAgainstItsOwnUsualStrength) {
    // 260 frames at 10 per second: speaker 0, then 1, then 0 again. Speaker 1's voice always holds
    // a second series at 0.25 (a voice through a line, a rough voice), speaker 0's at 0.05. Frames
    // 90-99 hold a second voice: 0.35 over speaker 0's frames. Frames 100-109 are speaker 1's as
    // always, and no second voice lies there.
    const auto speakers = runsOf<std::int64_t>({{0, 100}, {1, 100}, {0, 60}});
    std::vector<float> strengths(260);
    for (std::size_t f = 0; f < strengths.size(); ++f)
        strengths[f] = speakers[f] == 1 ? 0.25f : 0.05f;
    std::fill(strengths.begin() + 90, strengths.begin() + 100, 0.35f);
    SpeakerTurns::Settings settings;
    settings.twoSpeakers = true;
    const auto second = SpeakerTurns::secondSpeakers(speakers, {strengths, {}}, {}, 10.0f, settings);
    EXPECT_EQ(second, runsOf<std::int64_t>({{-1, 90}, {1, 10}, {-1, 160}}));
}

TEST(SpeakerTurnsTest, TwoVoicesNamedAsAThirdAreTheTwoAroundIt) {
    // At 10 frames per second: speaker 0 for 10 s, speaker 2 for 1.5 s, speaker 1 for 10 s. One
    // voice holds a second series at 0.04-0.08, gliding; where two voices speak at once it rises
    // by 0.25. Through a telephone line the print of speakers 0 and 1 at once can lie nearest 2.
    const auto heard = [](std::size_t frames, std::int64_t from, std::int64_t to, float rise,
                          bool note = false) {
        SpeakerTurns::SecondSeries out{std::vector<float>(frames), std::vector<float>(frames)};
        for (std::size_t f = 0; f < frames; ++f) {
            const auto at = static_cast<std::int64_t>(f);
            out.strengths[f] =
                0.04f + 0.01f * static_cast<float>(f % 5) + (at >= from && at < to ? rise : 0.0f);
            out.hertz[f] = note ? 294.0f : 200.0f * std::pow(2.0f, static_cast<float>(f % 4) / 12.0f);
        }
        return out;
    };
    const auto named = runsOf<std::int64_t>({{0, 100}, {2, 15}, {1, 100}});
    const auto both = runsOf<std::int64_t>({{0, 115}, {1, 100}});
    const auto secondThere = runsOf<std::int64_t>({{-1, 100}, {1, 15}, {-1, 100}});
    const std::vector<std::int64_t> none(215, -1);
    SpeakerTurns::Settings line;
    line.twoSpeakers = true;
    line.overlapEvidence = line.overlapEvidenceOnLine;
    line.overlapThirdSeconds = line.overlapThirdSecondsOnLine;
    SpeakerTurns::Settings wide = line;
    wide.overlapThirdSeconds = 0.0f;
    struct Case {
        std::string name;
        std::vector<std::int64_t> speakers;
        SpeakerTurns::SecondSeries heard;
        SpeakerTurns::Settings settings;
        std::vector<std::int64_t> first, second;
    };
    const auto afterPause = runsOf<std::int64_t>({{0, 95}, {-1, 5}, {2, 15}, {1, 100}});
    const auto longThird = runsOf<std::int64_t>({{0, 100}, {2, 30}, {1, 85}});
    const auto betweenOne = runsOf<std::int64_t>({{0, 100}, {2, 15}, {0, 100}});
    const std::vector<Case> cases{
        {"two voices named as a third", named, heard(215, 100, 115, 0.25f), line, both, secondThere},
        {"after a pause", afterPause, heard(215, 100, 115, 0.25f), line,
         runsOf<std::int64_t>({{0, 95}, {-1, 5}, {0, 15}, {1, 100}}), secondThere},
        {"a third voice's short turn", named, heard(215, 0, 0, 0.0f), line, named, none},
        {"a faint second series", named, heard(215, 100, 115, 0.08f), line, named, none},
        {"a turn longer than two voices at once", longThird, heard(215, 100, 130, 0.25f), line, longThird,
         none},
        {"between two turns of one speaker", betweenOne, heard(215, 100, 115, 0.25f), line, betweenOne, none},
        {"a held note", named, heard(215, 100, 115, 0.25f, true), line, named, none},
        {"off (a wide band)", named, heard(215, 100, 115, 0.25f), wide, named, none},
    };
    for (const auto& c : cases) {
        auto speakers = c.speakers;
        EXPECT_EQ(SpeakerTurns::overlapsNamedAsThird(speakers, c.heard, 10.0f, c.settings), c.second)
            << c.name;
        EXPECT_EQ(speakers, c.first) << c.name;
    }
    // The two voices found so are kept where nothing else is found.
    EXPECT_EQ(SpeakerTurns::secondSpeakers(both, heard(215, 0, 0, 0.0f), {}, 10.0f, line, secondThere),
              secondThere);
}

TEST(SpeakerTurnsTest, FramesAroundChangesAreTheSpeechNearThem) {
    EXPECT_EQ(SpeakerTurns::aroundChanges({0, 0, 0, 1, 1, -1, -1, 1, 1, 1, 0, 0, 0, 0}, 2),
              (std::vector<FrameRange>{{1, 5}, {8, 12}}));
    EXPECT_TRUE(SpeakerTurns::aroundChanges({0, 0, -1, 0, 0}, 3).empty());
}

} // namespace
} // namespace diarith
