// Speaker labelling on the real speaker networks (scripts/fetch-models) over recorded speech:
// conversations put together from three recorded voices, and one voice alone.

#include "engine/diarization/DiarithError.h"
#include "engine/diarization/config/DiarizationOptions.h"
#include "engine/diarization/pipeline/SpeakerNetworksOnDisk.h"
#include "engine/diarization/pipeline/SpectralDiarizer.h"
#include "support/Cosine.h"
#include "support/Meetings.h"
#include "support/TempDir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <set>

namespace diarith {
namespace {

using testing::conversation;
using testing::cosine;
using testing::voice;

std::set<std::int64_t> speakersOf(const DiarizationResult& result) {
    std::set<std::int64_t> ids;
    for (const auto& turn : result.segments())
        ids.insert(*turn.speaker().speakerId());
    return ids;
}

// Five recorded voices, `most` clips each after the first `skip`: the harder meetings' material.
struct VoiceSet {
    std::vector<testing::Clip> irina, menardi, june, carlo, allison;
};

VoiceSet voiceSet(std::size_t most, std::size_t skip) {
    using testing::recordedVoice;
    return {recordedVoice(testing::kIrina, most, skip), recordedVoice(testing::kMenardi, most, skip),
            recordedVoice(testing::kJune, most, skip), recordedVoice(testing::kCarlo, most, skip),
            testing::clipsOf(vocalith::testing::dependencyCache() / "speech/prompts", most, skip)};
}

class SpeakerLabellingModelTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!testing::speakerNetworksAreFetched())
            return;
        copy_ = new velnote::testing::TempDir;
        testing::convertSpeakerNetworks(copy_->path());
    }
    static void TearDownTestSuite() {
        delete copy_;
        copy_ = nullptr;
    }
    void SetUp() override {
        if (copy_ == nullptr)
            GTEST_SKIP() << "speaker network weights or recorded speech not fetched (scripts/fetch-models)";
    }

    static DiarizationResult diarize(const std::vector<float>& audio,
                                     const SpectralDiarizerSettings& settings = {},
                                     std::optional<std::int64_t> count = std::nullopt) {
        SpectralDiarizer diarizer([] { return loadSpeakerNetworks(copy_->path()); }, std::nullopt, settings);
        PyannoteDiarizationOptions options;
        options.numberOfSpeakers = count;
        return diarizer.diarize(audio, &options, {});
    }

    struct Case {
        testing::Meeting meeting;
        double derBound;
        double repliesRight = 0; // the least share of replies under a second on their speaker
        double bothAtLeast = 0;  // the least share of the overlapped speech that carries both voices
    };
    // Each meeting diarized without a count: its count found, its DER (0.25 s collar) within the
    // bound, its short replies on their speaker, where voices overlap the share that carries both,
    // and at most kMostFalseAlarm of its speech given a speaker too many.
    static void expectCountsAndErrors(const std::vector<Case>& cases,
                                      const SpectralDiarizerSettings& settings = {});

    static inline velnote::testing::TempDir* copy_ = nullptr;
};

TEST_F(SpeakerLabellingModelTest, ThreeRecordedVoicesAreThreeSpeakers) {
    const auto voices = testing::threeVoices();
    struct Case {
        std::vector<int> order;
        std::vector<float> levels;
    };
    const std::vector<Case> cases{
        {{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}, {0.9f, 0.5f, 0.3f}},
        {{2, 1, 0, 2, 1, 0, 1, 2, 0, 1, 2, 0}, {0.3f, 0.9f, 0.6f}},
        {{1, 0, 0, 2, 1, 2, 0, 1, 2, 1, 0, 2}, {0.6f, 0.3f, 0.9f}},
        {{0, 2, 1, 1, 2, 0, 2, 0, 1, 0, 1, 2}, {0.5f, 0.7f, 0.4f}},
    };
    for (const auto& c : cases) {
        const auto talk = conversation(voices, c.order, c.levels);
        const auto result = diarize(talk.audio);
        const double der = testing::diarizationErrorRate(talk.reference, result, talk.seconds(), 0.25);
        EXPECT_EQ(speakersOf(result).size(), 3u) << ::testing::PrintToString(c.order);
        EXPECT_LE(der, 0.15) << ::testing::PrintToString(c.order);
        std::printf("order %s: %zu speakers, DER %.1f %%\n", ::testing::PrintToString(c.order).c_str(),
                    speakersOf(result).size(), der * 100.0);
    }
}

TEST_F(SpeakerLabellingModelTest, OneRecordedVoiceIsOneSpeaker) {
    for (const auto& [folder, most] :
         std::vector<std::pair<std::string, std::size_t>>{{"prompts", 25}, {"librivox", 5}}) {
        const auto clips = voice(folder, most);
        std::vector<int> order(clips.size(), 0);
        const auto talk = conversation({clips}, order, {0.7f});
        const auto result = diarize(talk.audio);
        EXPECT_EQ(speakersOf(result), std::set<std::int64_t>{0}) << folder;
        EXPECT_LE(testing::diarizationErrorRate(talk.reference, result, talk.seconds(), 0.25), 0.15)
            << folder;
    }
}

// Meetings under 40 s, where the count comes from the eigengap, whose voices take over from each
// other within a stretch of speech (0.2 s apart): the windows over a change hear both voices and
// do not count as another speaker, while a third voice that speaks once, for 2.5 s, does; two
// voices of one kind (telephone prompts) are not joined by the windows that hear both.
TEST_F(SpeakerLabellingModelTest, AChangeOfVoiceIsNoSpeakerOfItsOwn) {
    const auto allison = testing::trimmed(voice("prompts", 40));
    const auto june = testing::trimmed(testing::recordedVoice(testing::kJune, 40));
    const auto cards = testing::trimmed(voice("cards", 40));
    const auto irina = testing::trimmed(testing::recordedVoice(testing::kIrina, 40));
    const auto carlo = testing::trimmed(testing::recordedVoice(testing::kCarlo, 40));
    std::vector<testing::Clip> once;
    for (const auto& clip : testing::trimmed(voice("librivox", 40))) {
        if (once.empty() && clip.speechEnd - clip.speechStart > 1.5 &&
            clip.speechEnd - clip.speechStart < 3.5)
            once.push_back(clip);
    }
    ASSERT_FALSE(once.empty());
    struct Case {
        std::string name;
        std::vector<std::vector<testing::Clip>> voices;
        std::vector<int> order;
        std::size_t speakers;
    };
    const std::vector<Case> cases{
        {"two voices", {june, cards}, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0}, 2},
        {"a third voice once", {allison, cards, once}, {0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 1, 1, 0, 1, 1}, 3},
        {"a woman and a man on the telephone", {irina, carlo}, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0}, 2},
        {"two women on the telephone", {allison, irina}, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0}, 2},
    };
    for (const auto& c : cases) {
        const auto talk = conversation(c.voices, c.order, {0.7f, 0.6f, 0.65f}, {}, 0.2);
        const auto result = diarize(talk.audio);
        const double der = testing::diarizationErrorRate(talk.reference, result, talk.seconds(), 0.25);
        EXPECT_EQ(speakersOf(result).size(), c.speakers) << c.name;
        EXPECT_LE(der, 0.1) << c.name;
        std::printf("%s (%.0f s): %zu speakers, DER %.1f %%\n", c.name.c_str(), talk.seconds(),
                    speakersOf(result).size(), der * 100.0);
    }
}

// Meetings of minutes, as the application sees them: similar voices (three and four women), short
// turns with replies under a second, overlapping speech, a telephone band. The count must come out
// right without being given, and few seconds may go to the wrong speaker (on overlapped speech the
// second voice is missed where no change of speaker is near).
TEST_F(SpeakerLabellingModelTest, MeetingsOfSimilarVoicesGetTheirCount) {
    using testing::longTurns;
    using testing::recordedVoice;
    using testing::shortTurns;
    const auto irina = recordedVoice(testing::kIrina, 100);
    const auto menardi = recordedVoice(testing::kMenardi, 100);
    const auto june = recordedVoice(testing::kJune, 100, 250);
    const auto carlo = recordedVoice(testing::kCarlo, 100, 250);
    const auto allison = testing::clipsOf(vocalith::testing::dependencyCache() / "speech/prompts", 100, 250);
    const std::vector<Case> cases{
        {longTurns("two women", {irina, menardi}, 240, 5, 3), 0.06},
        {longTurns("three women", {irina, menardi, allison}, 300, 5, 4), 0.06},
        {longTurns("four voices", {irina, menardi, june, carlo}, 300, 4, 5), 0.06},
        {shortTurns("short turns and replies", {irina, menardi, june, carlo}, 300, 0.8, 8), 0.12, 0.75},
        {testing::overlappingTurns("overlapping speech", {irina, menardi, carlo}, 300, 1.0), 0.1},
        {longTurns("telephone band", testing::bandLimited({irina, menardi, carlo}), 240, 4, 9), 0.06},
        {longTurns("one voice", {menardi}, 600), 0.06},
        // Two alike women beside a man and a reader who speaks most: split into k groups, the
        // reader's windows part before the two women's do.
        {longTurns("two alike women beside two others",
                   {testing::voice("prompts", 60), recordedVoice(testing::kJune, 60),
                    recordedVoice(testing::kCarlo, 60), testing::voice("librivox")},
                   300),
         0.06},
    };
    expectCountsAndErrors(cases);
}

// Harder meetings, from clips no other test uses: three and four voices on a telephone line
// (300–3400 Hz: no pitch below 300 Hz, every print closer to every other), in long and in quick
// turns; quick exchanges; a fifth of the speech overlapped (the windows that hear both are no
// person of their own); one voice on the line; voices heard both in the room and on the line, and
// a room with others dialled in; one voice with half its clips through a muffled microphone; a man
// who says little beside two women.
TEST_F(SpeakerLabellingModelTest, TelephoneLinesQuickExchangesAndOverlapKeepTheCount) {
    using testing::longTurns;
    using testing::onTheLine;
    using testing::recordedVoice;
    using testing::shortTurns;
    const auto [irina, menardi, june, carlo, allison] = voiceSet(100, 100);
    const auto [irina300, menardi300, june300, carlo300, allison300] = voiceSet(100, 300);
    const std::vector<Case> cases{
        {longTurns("three women on the line", onTheLine({irina, menardi, allison}), 240, 4, 22), 0.06},
        {longTurns("four voices on the line", onTheLine({irina, menardi, june, carlo}), 300, 4, 23), 0.06},
        {longTurns("three women and a man on the line", onTheLine({allison, menardi, june, carlo}), 300, 5,
                   24),
         0.06},
        {longTurns("two women on the line", onTheLine({menardi, june}), 240, 5, 34), 0.06},
        {shortTurns("quick turns of three on the line", onTheLine({irina, menardi, carlo}), 240, 0.8, 25),
         0.08},
        {shortTurns("quick turns of four on the line", onTheLine({irina, allison, june, carlo}), 300, 0.8,
                    26),
         0.08},
        // The windows over the changes blur the two alike women's neighbours, the judge's prints
        // part them (counted three without that, DER 16 %).
        {shortTurns("quick turns of four on the line, two women alike",
                    onTheLine({june, carlo, allison, irina}), 300, 0.8, 402),
         0.06},
        {shortTurns("quick exchange of two", {menardi, june}, 180, 0.6, 27), 0.06},
        {shortTurns("quick exchange of four", {irina, menardi, june, carlo}, 300, 0.8, 30), 0.06},
        {testing::overlappingTurns("a fifth overlapped", {irina, allison, carlo}, 300, 1.5, 2, 31), 0.2},
        // The windows over the overlaps hear both women and brought them together (counted two).
        {testing::overlappingTurns("two alike women and a man overlapping", {allison, june, carlo}, 300, 1.5,
                                   2, 62),
         0.08},
        {longTurns("one voice on the line", onTheLine({irina}), 300), 0.06},
        {testing::oneVoiceTwoWays("one voice in the room and on the line", june, 300), 0.06},
        {testing::twoWays("two voices each in the room and on the line", {irina, carlo}, 300, 71), 0.06},
        {longTurns("a room with two voices dialled in",
                   {allison, testing::telephoneLine(irina), testing::telephoneLine(carlo)}, 240, 4, 74),
         0.06},
        {testing::halfMuffled("one voice half through a muffled microphone", {menardi}, 300, 87), 0.06},
        // Two of the women print too alike through the line for the speaker encoder (0.93 against
        // their own windows); the second encoder's prints part them. Counted three without it.
        {longTurns("four voices on the line, two women alike",
                   onTheLine({june300, carlo300, allison300, irina300}), 300, 4, 327),
         0.06},
        // Too few of his windows lie far enough apart to fill the ten nearest neighbours of each.
        {testing::fewTurnsOfOne("a man of three short turns beside two women",
                                {irina, menardi, recordedVoice(testing::kCarlo, 11, 350)}, 24, 3, 2),
         0.06},
    };
    expectCountsAndErrors(cases);
}

// Two speakers on one frame where the sound holds two voices' harmonics at once: overlapped speech
// carries both voices, and quick exchanges (in the room, on the line and under music in the
// voices' range, whose chords are a series of harmonics too), where every change of speaker blurs
// the prints as an overlap would, gain no false alarm.
TEST_F(SpeakerLabellingModelTest, TwoVoicesAtOnceCarryBothSpeakers) {
    using testing::recordedVoice;
    using testing::shortTurns;
    const auto [irina, menardi, june, carlo, allison] = voiceSet(100, 100);
    // Measured: DER 3.2 %, 77 % of the overlapped speech with both (12.0 % and none with one
    // speaker per frame; 70 % with both near the changes alone); DER 3.9 %, 51 % with both (6.3 %
    // and none); false alarm 0.0-0.4 %, under music too (held chords under a melody: DER 3.4 %,
    // false alarm 2.2 % while runs whose second series keeps its pitch counted). Through a telephone
    // line: DER 6.3 %, 59 % with both (14.2 % and none; 49 % while the overlaps the prints named as a
    // third voice kept that voice).
    const std::vector<Case> cases{
        {testing::overlappingTurns("a fifth overlapped", {irina, allison, carlo}, 300, 1.5, 2, 31), 0.06, 0,
         0.72},
        {testing::overlappingTurns("a fifth overlapped on the line",
                                   testing::onTheLine({irina, allison, carlo}), 300, 1.5, 2, 31),
         0.09, 0, 0.55},
        {testing::overlappingTurns("overlapping speech",
                                   {recordedVoice(testing::kIrina, 100),
                                    recordedVoice(testing::kMenardi, 100),
                                    recordedVoice(testing::kCarlo, 100, 250)},
                                   300, 1.0),
         0.06, 0, 0.45},
        {shortTurns("quick exchange of four", {irina, menardi, june, carlo}, 300, 0.8, 30), 0.03},
        {shortTurns("quick turns of four on the line", testing::onTheLine({irina, allison, june, carlo}), 300,
                    0.8, 26),
         0.04},
        {testing::withMusic(shortTurns("quick turns of three under", {irina, allison, carlo}, 240, 0.8, 67),
                            10),
         0.06},
        // A plucked melody's notes move, but each holds its pitch where a voice glides.
        {testing::withHeldChords(
             shortTurns("quick turns of three under", {irina, allison, carlo}, 240, 0.8, 67), 10),
         0.03},
    };
    expectCountsAndErrors(cases);
}

// Music 10 dB under long turns, in the voices' own range and playing through the pauses: it adds
// its own print to every window's and lifts every two voices' likeness alike. Measured: DER 3.9 %
// and 3.3 % (one speaker found of two, and two of three, while every print kept the music's).
TEST_F(SpeakerLabellingModelTest, MusicUnderLongTurnsKeepsTheCount) {
    using testing::longTurns;
    using testing::recordedVoice;
    const auto allison = testing::voice("prompts", 60);
    const auto june = recordedVoice(testing::kJune, 60);
    const auto carlo = recordedVoice(testing::kCarlo, 60);
    const std::vector<Case> cases{
        {testing::withMusic(longTurns("two women under", {allison, june}, 240), 10), 0.06},
        {testing::withHeldChords(longTurns("three voices under", {allison, june, carlo}, 300), 10), 0.06},
    };
    expectCountsAndErrors(cases);
}

// Quiet recordings (the loudest voice at a peak of 0.2), and the same under white noise at 10 dB
// below the speech, from clips no other test uses.
TEST_F(SpeakerLabellingModelTest, QuietAndNoisyMeetingsKeepTheCount) {
    using testing::longTurns;
    using testing::recordedVoice;
    const auto irina = recordedVoice(testing::kIrina, 100, 250);
    const auto menardi = recordedVoice(testing::kMenardi, 100, 250);
    const auto carlo = recordedVoice(testing::kCarlo, 100, 250);
    const auto june = recordedVoice(testing::kJune, 100, 250);
    const std::vector<Case> cases{
        {testing::scaled(longTurns("two women", {irina, june}, 240, 5, 53), 0.25f), 0.06},
        {testing::scaled(longTurns("three voices", {menardi, june, carlo}, 300, 4, 54), 0.25f), 0.06},
        {testing::withNoise(
             testing::scaled(longTurns("three voices in noise", {irina, menardi, carlo}, 300, 4, 65), 0.25f),
             10),
         0.06},
        {testing::withNoise(
             testing::scaled(longTurns("two women in noise", {irina, june}, 240, 5, 55), 0.25f), 10),
         0.06},
    };
    expectCountsAndErrors(cases);
}

// The background a recording's pauses hold, taken away from every window: a voice under steady
// noise prints nearer its own clean print, and a recording whose pauses are silent prints as before.
TEST_F(SpeakerLabellingModelTest, TheBackgroundOfThePausesIsTakenAwayFromEachWindow) {
    const auto encoder = loadSpeakerNetworks(copy_->path()).encoder;
    constexpr double kLead = 2.0; // seconds of pause before the first clip: the noise alone
    auto clean = testing::longTurns("one voice", {testing::recordedVoice(testing::kJune, 10, 250)}, 30);
    clean.talk.audio.insert(clean.talk.audio.begin(),
                            static_cast<std::size_t>(kLead * testing::kRecordedRate), 0.0f);
    for (auto& turn : clean.talk.reference) {
        turn.start += kLead;
        turn.end += kLead;
    }
    const auto noisy = testing::withNoise(clean, 5, 16);
    const auto samples = static_cast<std::size_t>(encoder->windowSamples());
    const auto noiseAlone = std::span(noisy.talk.audio).first(samples);
    const auto background = encoder->background(noiseAlone);
    ASSERT_FALSE(background.empty());
    EXPECT_TRUE(encoder->background(noiseAlone.first(samples / 8)).empty());
    const std::vector<float> silence(samples, 0.0f);
    const auto none = encoder->background(silence);
    const auto windowOf = [&](const testing::Meeting& m, double start) {
        const auto at = static_cast<std::size_t>(start * testing::kRecordedRate);
        return std::vector<std::span<const float>>{std::span(m.talk.audio).subspan(at, samples)};
    };
    int compared = 0;
    for (const auto& turn : clean.talk.reference) {
        if (turn.end - turn.start < 1.6)
            continue;
        ++compared;
        const auto own = encoder->embed(windowOf(clean, turn.start)).front();
        const auto heard = encoder->embed(windowOf(noisy, turn.start)).front();
        const auto cleaned = encoder->embedWithout(windowOf(noisy, turn.start), background).front();
        EXPECT_GT(cosine(cleaned, own), cosine(heard, own)) << turn.start;
        EXPECT_EQ(encoder->embedWithout(windowOf(clean, turn.start), none).front(), own) << turn.start;
    }
    EXPECT_GE(compared, 5);
    const std::vector<float> oneBand{1.0f};
    EXPECT_THROW(encoder->embedWithout(windowOf(clean, clean.talk.reference.front().start), oneBand),
                 DiarithError);
}

// One window of each clip of at least `samples` of speech, from where its speech begins.
std::vector<std::span<const float>> speechWindows(const std::vector<testing::Clip>& clips,
                                                  std::size_t samples) {
    std::vector<std::span<const float>> windows;
    for (const auto& c : clips) {
        const auto at = static_cast<std::size_t>(c.speechStart * testing::kRecordedRate);
        if (c.samples.size() >= at + samples)
            windows.emplace_back(std::span(c.samples).subspan(at, samples));
    }
    return windows;
}

std::vector<float> centroid(const std::vector<std::vector<float>>& prints) {
    std::vector<float> sum(prints.front().size(), 0.0f);
    for (const auto& p : prints)
        for (std::size_t k = 0; k < sum.size(); ++k)
            sum[k] += p[k];
    return sum;
}

// Through the line's band one voice prints alike in the room and on the line: the band moved its
// room windows' prints as far from its line windows' as another voice lies.
TEST_F(SpeakerLabellingModelTest, ThroughTheLineOneVoicePrintsAlikeInTheRoomAndOnTheLine) {
    const auto encoder = loadSpeakerNetworks(copy_->path()).encoder;
    const auto samples = static_cast<std::size_t>(encoder->windowSamples());
    for (const auto& name : {testing::kJune, testing::kMenardi, testing::kCarlo}) {
        const auto room = testing::recordedVoice(name, 40, 150);
        const auto line = testing::telephoneLine(room);
        const auto roomWindows = speechWindows(room, samples), lineWindows = speechWindows(line, samples);
        ASSERT_GE(roomWindows.size(), 10u) << name;
        const float asRecorded = cosine(centroid(encoder->embedWithout(roomWindows, {})),
                                        centroid(encoder->embedWithout(lineWindows, {})));
        const float throughLine = cosine(centroid(encoder->embedThroughLine(roomWindows, {})),
                                         centroid(encoder->embedThroughLine(lineWindows, {})));
        std::printf("%s: room and line %.3f as recorded, %.3f through the line\n", name.c_str(), asRecorded,
                    throughLine);
        EXPECT_GT(throughLine, asRecorded + 0.04f) << name; // 0.84–0.85 as recorded, 0.90–0.95 through it
    }
}

// With each half's long-term spectrum shifted to the two halves' common mean, one voice prints
// alike as recorded and through a muffled microphone, which moved its prints as far apart as
// another voice lies; two voices shifted so stay apart. No shift prints as recorded.
TEST_F(SpeakerLabellingModelTest, ShiftedToOneSpectrumOneVoicePrintsAlikeThroughAMuffledMicrophone) {
    const auto encoder = loadSpeakerNetworks(copy_->path()).encoder;
    const auto samples = static_cast<std::size_t>(encoder->windowSamples());
    const auto equalised = [&](const std::vector<std::span<const float>>& a,
                               const std::vector<std::span<const float>>& b) {
        const auto spectrumA = encoder->longTermSpectrum(a, {}), spectrumB = encoder->longTermSpectrum(b, {});
        std::vector<float> toA, toB;
        for (std::size_t k = 0; k < spectrumA.size(); ++k) {
            toA.push_back(0.5f * (spectrumB[k] - spectrumA[k]));
            toB.push_back(-toA.back());
        }
        return cosine(centroid(encoder->embedShifted(a, {}, toA)),
                      centroid(encoder->embedShifted(b, {}, toB)));
    };
    for (const auto& name : {testing::kJune, testing::kMenardi, testing::kCarlo}) {
        const auto clips = testing::recordedVoice(name, 80, 150);
        const auto clearClips = testing::everyOther(clips, 0);
        const auto muffledClips = testing::muffled(testing::everyOther(clips, 1));
        const auto clear = speechWindows(clearClips, samples), muffled = speechWindows(muffledClips, samples);
        ASSERT_GE(std::min(clear.size(), muffled.size()), 8u) << name;
        const float asRecorded =
            cosine(centroid(encoder->embedWithout(clear, {})), centroid(encoder->embedWithout(muffled, {})));
        const float shifted = equalised(clear, muffled);
        std::printf("%s: clear and muffled %.3f as recorded, %.3f equalised\n", name.c_str(), asRecorded,
                    shifted);
        EXPECT_GT(shifted, std::max(asRecorded + 0.1f, 0.96f)) << name; // 0.75–0.79 → 0.98–0.99
    }
    const auto juneClips = testing::recordedVoice(testing::kJune, 40, 150);
    const auto carloClips = testing::muffled(testing::recordedVoice(testing::kCarlo, 40, 150));
    const auto june = speechWindows(juneClips, samples), carlo = speechWindows(carloClips, samples);
    const float twoVoices = equalised(june, carlo);
    std::printf("two voices, one muffled: %.3f equalised\n", twoVoices);
    EXPECT_LT(twoVoices, 0.9f); // 0.82
    EXPECT_EQ(encoder->embedShifted(june, {}, std::vector<float>(40, 0.0f)), encoder->embedWithout(june, {}));
    EXPECT_THROW(encoder->embedShifted(june, {}, std::vector<float>(3, 0.0f)), DiarithError);
}

// A user who sets the number of speakers gets no voice cut in two for it: one voice that speaks
// most with three others replying briefly (the replies too short to show a voice of their own),
// one voice with half its clips through a muffled microphone beside others (its two halves print
// as far apart as two voices until equalised), four voices whose count is found anyway. Cut to the
// count before the muffled halves were joined, the dominant voice's speech went to the repliers
// (DER 29 %) and the muffled voice stayed two people while two voices joined (22–32 %). The
// repliers the windows cannot show come from the spans that fit the dominant voice least (without
// them, 2 of 4 speakers), grouped from the best of many starts (from three, none of the replies of
// the two repliers on the line was on their own speaker).
TEST_F(SpeakerLabellingModelTest, ARequestedCountCutsNoVoiceInTwo) {
    using testing::recordedVoice;
    const auto [irina, menardi, june, carlo, allison] = voiceSet(100, 100);
    const auto allison200 =
        testing::clipsOf(vocalith::testing::dependencyCache() / "speech/prompts", 50, 200);
    const struct {
        testing::Meeting meeting;
        double derBound;
        double repliesRight = 0;
    } cases[] = {
        {testing::dominantSpeaker("one voice and three brief replies", {june, irina, carlo, allison}, 300),
         0.08, 0.5},
        {testing::dominantSpeaker("one voice and two brief replies on the line",
                                  testing::onTheLine({allison200, recordedVoice(testing::kMenardi, 100, 200),
                                                      recordedVoice(testing::kCarlo, 50, 200)}),
                                  300, 62),
         0.06, 0.5},
        {testing::halfMuffled("two women, one half muffled", {allison, june}, 300, 88), 0.06},
        {testing::halfMuffled("three voices, one half muffled", {irina, carlo, june}, 300, 89), 0.06},
        {testing::longTurns("four voices", {irina, allison, june, carlo}, 240, 4, 41), 0.06},
    };
    for (const auto& [meeting, derBound, repliesRight] : cases) {
        const auto count = static_cast<std::int64_t>(meeting.speakers);
        const auto result = diarize(meeting.talk.audio, {}, count);
        const auto scores =
            testing::diarizationScores(meeting.talk.reference, result, meeting.talk.seconds(), 0.25);
        EXPECT_EQ(speakersOf(result).size(), meeting.speakers) << meeting.name;
        EXPECT_LE(scores.errorRate, derBound) << meeting.name;
        EXPECT_GE(testing::repliesRight(meeting.talk, result, meeting.replyUnder), repliesRight)
            << meeting.name;
        std::printf("%s, %lld requested: %zu speakers, DER %.1f %%, replies on their speaker %.0f %%\n",
                    meeting.name.c_str(), static_cast<long long>(count), speakersOf(result).size(),
                    scores.errorRate * 100.0,
                    100.0 * testing::repliesRight(meeting.talk, result, meeting.replyUnder));
    }
}

void SpeakerLabellingModelTest::expectCountsAndErrors(const std::vector<Case>& cases,
                                                      const SpectralDiarizerSettings& settings) {
    constexpr double kMostFalseAlarm = 0.03;
    for (const auto& [meeting, derBound, repliesRight, bothAtLeast] : cases) {
        if (meeting.name == "overlapping speech") {
            const double overlap = testing::overlapShare(meeting.talk.reference, meeting.talk.seconds());
            EXPECT_TRUE(overlap >= 0.05 && overlap <= 0.1) << overlap;
        }
        if (meeting.name == "a fifth overlapped") {
            const double overlap = testing::overlapShare(meeting.talk.reference, meeting.talk.seconds());
            EXPECT_TRUE(overlap >= 0.12 && overlap <= 0.25) << overlap;
        }
        const auto result = diarize(meeting.talk.audio, settings);
        const auto scores =
            testing::diarizationScores(meeting.talk.reference, result, meeting.talk.seconds(), 0.25);
        EXPECT_EQ(speakersOf(result).size(), meeting.speakers) << meeting.name;
        EXPECT_LE(scores.errorRate, derBound) << meeting.name;
        EXPECT_GE(testing::repliesRight(meeting.talk, result), repliesRight) << meeting.name;
        EXPECT_LE(scores.falseAlarm, kMostFalseAlarm) << meeting.name;
        EXPECT_GE(scores.overlapCarried, bothAtLeast) << meeting.name;
        std::printf("%s: %zu of %zu speakers, DER %.1f %%, false alarm %.1f %%, overlap with both %.0f %%\n",
                    meeting.name.c_str(), speakersOf(result).size(), meeting.speakers,
                    scores.errorRate * 100.0, scores.falseAlarm * 100.0, scores.overlapCarried * 100.0);
    }
}

} // namespace
} // namespace diarith
