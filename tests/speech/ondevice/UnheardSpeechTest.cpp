#include "speech/ondevice/UnheardSpeech.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velnote {
namespace {

struct TimedWord {
    std::string text;
    float start;
    float end;
};

struct TimedLine {
    float start;
    float end;
    std::vector<TimedWord> words;
};

constexpr float kSamplesPerSecond = 16000;

// `seconds` of digital silence with a loud tone over each of `voiced`; `hum` under everything.
std::vector<float> voicedAudio(float seconds, const std::vector<std::pair<float, float>>& voiced,
                               float hum = 0) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * kSamplesPerSecond));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = hum * std::sin(static_cast<float>(i) * 0.2f);
    for (const auto& [from, to] : voiced)
        for (auto i = static_cast<std::size_t>(from * kSamplesPerSecond);
             i < static_cast<std::size_t>(to * kSamplesPerSecond); ++i)
            samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.17f);
    return samples;
}

vocalith::TranscriptionSegment timedSegment(const TimedLine& line, bool timed = true) {
    vocalith::TranscriptionSegment segment;
    segment.start = line.start;
    segment.end = line.end;
    if (timed)
        segment.words.emplace();
    for (const auto& word : line.words) {
        segment.text += word.text;
        if (timed)
            segment.words->push_back(
                {.word = word.text, .tokens = {7}, .start = word.start, .end = word.end});
    }
    return segment;
}

vocalith::TranscriptionResultPtr timedResult(const std::vector<TimedLine>& lines, bool timed = true) {
    std::vector<vocalith::TranscriptionSegment> segments;
    std::string text;
    for (const auto& line : lines) {
        segments.push_back(timedSegment(line, timed));
        text += segments.back().text;
    }
    return std::make_shared<vocalith::TranscriptionResult>(text, segments, "en",
                                                           vocalith::TranscriptionTimings{});
}

// "text@start-end" per segment, then per word, in order.
std::vector<std::string> lineTimes(const std::vector<vocalith::TranscriptionResultPtr>& results) {
    const auto at = [](const std::string& text, float start, float end) {
        return text + "@" + std::to_string(std::lround(start * 10)) + "-" +
               std::to_string(std::lround(end * 10));
    };
    std::vector<std::string> lines;
    for (const auto& result : results)
        for (const auto& segment : result->segments()) {
            std::string line = at(segment.text, segment.start, segment.end) + ":";
            for (const auto& word : segment.words.value_or(std::vector<vocalith::WordTiming>{}))
                line += at(word.word, word.start, word.end);
            lines.push_back(line);
        }
    return lines;
}

// A voiced span with no word in it is decoded again on its own and its lines put in their place, in
// tenths of a second on the whole; spans too short, unvoiced or answered with nothing change nothing.
TEST(UnheardSpeech, VoicedSpansWithoutWordsAreDecodedAgainInPlace) {
    const struct {
        const char* name;
        std::vector<float> audio;
        std::vector<TimedLine> firstPass;
        std::vector<TimedLine> answer; // of each span decoded again, in the span's own time
        std::vector<float> decodedSeconds;
        std::vector<std::string> expected;
    } cases[] = {
        {"a voice the window's opening timestamp swallowed",
         voicedAudio(20, {{6.6f, 12.8f}, {12.9f, 19.6f}}),
         {{0, 20, {{" We", 12.9f, 13.2f}, {" have", 13.2f, 19.6f}}}},
         {{0.5f, 5.5f, {{" Fine", 0.5f, 1.5f}, {" please", 1.5f, 5.5f}}}},
         {6.8f},
         {" Fine please@66-116: Fine@66-76 please@76-116", " We have@129-200: We@129-132 have@132-196"}},
        {"a voice between two words of one line",
         voicedAudio(12, {{0, 12}}),
         {{0, 12, {{" one", 0.5f, 1}, {" two", 9, 12}}}},
         {{1, 6, {{" more", 1, 6}}}},
         {8},
         {" one@0-10: one@5-10", " more@20-70: more@20-70", " two@90-120: two@90-120"}},
        {"a voice after the last word",
         voicedAudio(10, {{0, 10}}),
         {{0, 3, {{" first", 0, 3}}}},
         {{0, 5, {{" last", 0, 5}}}},
         {7},
         {" first@0-30: first@0-30", " last@30-80: last@30-80"}},
        {"digital silence before the words",
         voicedAudio(20, {{6, 20}}),
         {{0, 20, {{" all", 6, 20}}}},
         {{0, 1, {{" ghost", 0, 1}}}},
         {},
         {" all@0-200: all@60-200"}},
        {"a hum below the voice level",
         voicedAudio(20, {{6, 20}}, 0.01f),
         {{0, 20, {{" all", 6, 20}}}},
         {{0, 1, {{" ghost", 0, 1}}}},
         {},
         {" all@0-200: all@60-200"}},
        {"half a second of voice in a long span",
         voicedAudio(20, {{3, 3.5f}, {6, 20}}),
         {{0, 20, {{" all", 6, 20}}}},
         {{0, 1, {{" ghost", 0, 1}}}},
         {},
         {" all@0-200: all@60-200"}},
        {"a voiced span too short",
         voicedAudio(10, {{0, 10}}),
         {{0, 10, {{" a", 0, 4}, {" b", 5.5f, 10}}}},
         {{0, 1, {{" ghost", 0, 1}}}},
         {},
         {" a b@0-100: a@0-40 b@55-100"}},
        {"a re-decode that finds nothing",
         voicedAudio(20, {{0, 20}}),
         {{0, 20, {{" all", 6, 20}}}},
         {},
         {6},
         {" all@0-200: all@60-200"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> heard;
        const auto decode = [&](const std::vector<float>& samples) {
            heard.push_back(static_cast<float>(samples.size()) / kSamplesPerSecond);
            return std::vector{timedResult(c.answer)};
        };
        const auto filled = UnheardSpeech::fill({timedResult(c.firstPass)}, c.audio, decode);
        ASSERT_EQ(heard.size(), c.decodedSeconds.size());
        for (std::size_t i = 0; i < heard.size(); ++i)
            EXPECT_NEAR(heard[i], c.decodedSeconds[i], 0.01f);
        EXPECT_EQ(lineTimes(filled), c.expected);
    }
}

// Lines land in the result of the speech that follows them, whose text then holds theirs; without
// word timings nothing shows where speech was missed.
TEST(UnheardSpeech, LinesJoinTheFollowingResultAndNeedWordTimings) {
    const auto audio = voicedAudio(30, {{0, 30}});
    int calls = 0;
    const auto decode = [&](const std::vector<float>&) {
        ++calls;
        return std::vector{timedResult({{0, 2, {{" found", 0, 2}}}})};
    };
    const auto filled = UnheardSpeech::fill(
        {timedResult({{0, 5, {{" one", 0, 5}}}}), timedResult({{10, 30, {{" two", 10, 30}}}})}, audio,
        decode);
    ASSERT_EQ(filled.size(), 2u);
    EXPECT_EQ(filled[0]->text(), " one");
    EXPECT_EQ(filled[1]->text(), " found two");
    EXPECT_EQ(calls, 1);

    calls = 0;
    const auto untimed =
        UnheardSpeech::fill({timedResult({{10, 30, {{" two", 10, 30}}}}, false)}, audio, decode);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(untimed[0]->segments().size(), 1u);
}

} // namespace
} // namespace velnote
