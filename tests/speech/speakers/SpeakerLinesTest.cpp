#include "speech/speakers/SpeakerLines.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {
using diarith::SpeakerInfo;
using diarith::SpeakerSegment;

struct Word {
    const char* text;
    float start;
    float end;
};

// A segment from 1 s to 10 s whose text differs from its words', to show which one a line takes.
vocalith::TranscriptionSegment segmentOf(const std::vector<Word>& words) {
    vocalith::TranscriptionSegment segment;
    segment.start = 1;
    segment.end = 10;
    segment.text = "the segment's text";
    segment.words.emplace();
    for (const auto& word : words)
        segment.words->push_back({word.text, {}, word.start, word.end, 0.9f});
    return segment;
}

// Speaker 0 until 5 s, speaker 1 after it.
const std::vector<SpeakerSegment> kTwoTurns = {
    SpeakerSegment::withTimes(SpeakerInfo::speakerId(0), 0, 5, 100),
    SpeakerSegment::withTimes(SpeakerInfo::speakerId(1), 5, 10, 100)};

// Drops the phrase "thank you" and trims, as the hallucination filter does.
std::string withoutThanks(std::string_view text) {
    std::string out(text);
    if (const auto at = out.find("thank you"); at != std::string::npos)
        out.erase(at, 9);
    const auto first = out.find_first_not_of(' ');
    return first == std::string::npos ? "" : out.substr(first, out.find_last_not_of(' ') - first + 1);
}

TEST(SpeakerLines, ALineIsSplitWhereItsWordsChangeSpeaker) {
    struct Case {
        const char* what;
        std::vector<Word> words;
        std::vector<SpeakerLine> lines;
    };
    const std::vector<Case> cases = {
        {"a turn change inside the line",
         {{" Shall we", 1.5f, 2}, {" start?", 2, 4}, {" Yes,", 5.5f, 6}, {" please.", 6, 7}},
         {{1, "Shall we start?", "SPEAKER_00"}, {5.5f, "Yes, please.", "SPEAKER_01"}}},
        {"a word ending exactly at the change stays before it, one starting there goes after it",
         {{" before", 4, 5}, {" after", 5, 6}},
         {{1, "before", "SPEAKER_00"}, {5, "after", "SPEAKER_01"}}},
        {"a word across the change goes to the turn it overlaps most, the earlier on a tie",
         {{" a", 4.5f, 5.5f}, {" b", 4.6f, 5.6f}, {" c", 6, 7}},
         {{1, "a", "SPEAKER_00"}, {4.6f, "b c", "SPEAKER_01"}}},
        {"a word of no length belongs to the turn it lies in",
         {{" one", 3, 4}, {" two", 5, 5}},
         {{1, "one", "SPEAKER_00"}, {5, "two", "SPEAKER_01"}}},
        {"words no turn reaches take the word before, at the start the first reached",
         {{" out", 10, 11}, {" in", 6, 7}, {" gone", 12, 13}, {" back", 4, 4.5f}},
         {{1, "out in gone", "SPEAKER_01"}, {4, "back", "SPEAKER_00"}}},
        {"one speaker throughout: the segment's own line",
         {{" all", 1, 2}, {" mine", 2, 4.9f}},
         {{1, "the segment's text", "SPEAKER_00"}}},
        {"no words: the segment's line by its overlap (5 s with speaker 1 against 4 s)",
         {},
         {{1, "the segment's text", "SPEAKER_01"}}},
        {"no word in a turn: the same", {{" far", 20, 21}}, {{1, "the segment's text", "SPEAKER_01"}}},
        {"a part the sanitizer empties is left out",
         {{" thank you", 2, 3}, {" no,", 6, 7}, {" thank you", 7, 8}},
         {{6, "no,", "SPEAKER_01"}}},
        {"a line the sanitizer empties part by part stays whole",
         {{" thank you", 2, 3}, {" thank you", 6, 7}},
         {{1, "the segment's text", "SPEAKER_00"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(speakerLines(segmentOf(c.words), SpeakerTurns(kTwoTurns), withoutThanks), c.lines)
            << c.what;

    auto withoutWords = segmentOf({});
    withoutWords.words.reset();
    EXPECT_EQ(speakerLines(withoutWords, SpeakerTurns(kTwoTurns), withoutThanks),
              (std::vector<SpeakerLine>{{1, "the segment's text", "SPEAKER_01"}}));
    EXPECT_EQ(speakerLines(segmentOf({{" a", 2, 3}, {" b", 6, 7}}), SpeakerTurns(kTwoTurns), {}),
              (std::vector<SpeakerLine>{{1, "a", "SPEAKER_00"}, {6, "b", "SPEAKER_01"}}))
        << "without a sanitizer the parts are trimmed";
}

TEST(SpeakerLines, ABackChannelGetsALineOfItsOwn) {
    const std::vector<SpeakerSegment> turns = {
        SpeakerSegment::withTimes(SpeakerInfo::speakerId(0), 0, 3, 100),
        SpeakerSegment::withTimes(SpeakerInfo::speakerId(1), 3, 4, 100),
        SpeakerSegment::withTimes(SpeakerInfo::speakerId(0), 4, 10, 100)};
    EXPECT_EQ(speakerLines(segmentOf({{" so", 1, 2}, {" yes", 3.1f, 3.6f}, {" anyway", 4.5f, 5}}),
                           SpeakerTurns(turns), withoutThanks),
              (std::vector<SpeakerLine>{
                  {1, "so", "SPEAKER_00"}, {3.1f, "yes", "SPEAKER_01"}, {4.5f, "anyway", "SPEAKER_00"}}));
}

// Word times come from the transcription cache, which a damaged entry can fill with times outside
// the segment: the lines stay inside it and in order.
TEST(SpeakerLines, ASplitLineStaysInsideItsSegmentAndInOrder) {
    const std::vector<SpeakerSegment> turns = {
        SpeakerSegment::withTimes(SpeakerInfo::speakerId(0), -100, 5, 100),
        SpeakerSegment::withTimes(SpeakerInfo::speakerId(1), 5, 100, 100)};
    const struct {
        const char* what;
        std::vector<Word> words;
        std::vector<SpeakerLine> lines;
    } cases[] = {
        {"a word after the segment's end",
         {{" a", 2, 3}, {" b", 40, 41}},
         {{1, "a", "SPEAKER_00"}, {10, "b", "SPEAKER_01"}}},
        {"a word before the segment's start",
         {{" a", 6, 7}, {" b", -50, -40}},
         {{1, "a", "SPEAKER_01"}, {1, "b", "SPEAKER_00"}}},
        {"a word before the line ahead of it",
         {{" a", 2, 3}, {" b", 8, 9}, {" c", 3, 4}},
         {{1, "a", "SPEAKER_00"}, {8, "b", "SPEAKER_01"}, {8, "c", "SPEAKER_00"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(speakerLines(segmentOf(c.words), SpeakerTurns(turns), withoutThanks), c.lines) << c.what;
}

TEST(SpeakerLines, TurnsWithoutOneSpeakerGiveTheUnknownLabel) {
    const std::vector<SpeakerSegment> turns = {
        SpeakerSegment::withTimes(SpeakerInfo::speakerId(12), 0, 5, 100),
        SpeakerSegment::withTimes(SpeakerInfo::multiple({0, 1}), 5, 10, 100)};
    EXPECT_EQ(speakerLines(segmentOf({{" mine", 2, 3}, {" ours", 6, 7}}), SpeakerTurns(turns), withoutThanks),
              (std::vector<SpeakerLine>{{1, "mine", "SPEAKER_12"}, {6, "ours", "SPEAKER_??"}}));
}

// A day-long recording: 100,000 one-second turns (given latest first), the speaker changing every
// seventh, and a line across each change. Every word looked at every turn: the labels of such a
// recording took hours. A turn of several speakers spanning the whole recording comes last: it
// overlaps each word as much as the word's own turn, and the tie gives the word its own.
TEST(SpeakerLines, ADayOfTurnsLabelsEachLineFromTheTurnsNearIt) {
    constexpr int kTurns = 100'000;
    std::vector<SpeakerSegment> turns;
    for (int i = kTurns - 1; i >= 0; --i)
        turns.push_back(SpeakerSegment::withTimes(SpeakerInfo::speakerId(i / 7 % 3), static_cast<float>(i),
                                                  static_cast<float>(i + 1), 100));
    turns.push_back(SpeakerSegment::withTimes(SpeakerInfo::multiple({0, 1}), 0, kTurns, 100));
    const SpeakerTurns indexed(turns);
    const std::string labels[] = {"SPEAKER_00", "SPEAKER_01", "SPEAKER_02"};
    int wrong = 0;
    for (int change = 7; change < kTurns; change += 7) {
        const auto at = static_cast<float>(change);
        auto segment = segmentOf({{" so", at - 0.4f, at - 0.1f}, {" on", at + 0.1f, at + 0.4f}});
        segment.start = at - 0.5f;
        segment.end = at + 0.5f;
        const std::vector<SpeakerLine> expected = {{at - 0.5f, "so", labels[(change - 1) / 7 % 3]},
                                                   {at + 0.1f, "on", labels[change / 7 % 3]}};
        wrong += speakerLines(segment, indexed, withoutThanks) != expected;
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace velnote
