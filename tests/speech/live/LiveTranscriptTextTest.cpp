#include "speech/live/LiveTranscriptText.h"

#include "platform/logging/Logger.h"
#include "session/l10n/L10n.h"
#include "speech/live/NewestBufferQueue.h"
#include "speech/live/RealtimeInputLanguage.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace velnote {
namespace {

using namespace std::chrono_literals;

TEST(RealtimeInputLanguageTest, NormalisesThroughTheAliasTable) {
    struct Case {
        std::optional<std::string> input;
        std::optional<std::string> expected;
        bool logged;
    };
    const std::vector<Case> cases{
        {.input = "  Japanese\n", .expected = "ja-JP", .logged = false},
        {.input = "AUTO", .expected = std::nullopt, .logged = false},
        {.input = "自動判定", .expected = std::nullopt, .logged = false},
        {.input = "", .expected = std::nullopt, .logged = false}, // unset: detected
        {.input = std::nullopt, .expected = std::nullopt, .logged = false},
        {.input = "ZH-Hant", .expected = "zh-TW", .logged = false},
        {.input = "中文简体", .expected = "zh-CN", .logged = false},
        {.input = "de-DE", .expected = "de-DE", .logged = false},
        {.input = "Português", .expected = "pt-BR", .logged = false},
        {.input = "ja_JP", .expected = std::nullopt, .logged = true},
        {.input = "en-GB", .expected = std::nullopt, .logged = true},
        {.input = "pt-PT", .expected = std::nullopt, .logged = true},
        {.input = "zh-hans", .expected = std::nullopt, .logged = true},
    };
    for (const auto& c : cases) {
        platform::LogCapture log;
        EXPECT_EQ(normalizedRealtimeInputLanguage(c.input), c.expected) << c.input.value_or("(none)");
        EXPECT_EQ(log.contains("unsupported inputLanguage"), c.logged) << c.input.value_or("(none)");
    }
    platform::LogCapture log;
    normalizedRealtimeInputLanguage(std::string("en-GB"));
    EXPECT_TRUE(log.contains("realtime: unsupported inputLanguage=en-gb; fallback to auto"));
}

// The live transcript of an unset language is detected under a Japanese interface too (the
// interface language is fixed once per process: a process of its own runs under the Japanese
// locale), and a chosen language stands.
TEST(RealtimeInputLanguageTest, AnUnsetLanguageIsDetectedUnderAJapaneseInterface) {
    const testing::ScopedEnv locale("LC_ALL", "ja_JP.UTF-8");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(L10n::isJapanese() && !normalizedRealtimeInputLanguage(std::nullopt) &&
                                  !normalizedRealtimeInputLanguage(" \n") &&
                                  normalizedRealtimeInputLanguage("English") == "en-US"
                              ? 0
                              : 1),
                ::testing::ExitedWithCode(0), "");
}

TEST(LiveTranscriptTextTest, TimePrefixCountsMinutesWithoutHours) {
    EXPECT_EQ(liveTimePrefix(59900ms), "[00:59] ");
    EXPECT_EQ(liveTimePrefix(65s), "[01:05] ");
    EXPECT_EQ(liveTimePrefix(3600s), "[60:00] ");
    EXPECT_EQ(liveTimePrefix(6000s), "[100:00] ");
    EXPECT_EQ(liveTimePrefix(-5s), "[00:00] ");
}

TEST(LiveTranscriptTextTest, InterimTextRules) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases{
        {.text = "", .accepted = false},     {.text = "a", .accepted = false},
        {.text = " a", .accepted = true},    {.text = "。。", .accepted = false},
        {.text = "!?", .accepted = false},   {.text = "ok.", .accepted = true},
        {.text = "…", .accepted = false},    {.text = "…。", .accepted = true},
        {.text = "  \n", .accepted = false}, {.text = "？！、", .accepted = false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shouldAcceptInterimText(c.text), c.accepted) << c.text;
    }
}

// A pass's segments make one text; a Japanese or Chinese sentence the model cut in two is one again.
TEST(LiveTranscriptTextTest, SegmentTextsJoinAsTheirWritingPartsWords) {
    const struct {
        std::vector<std::string> segments;
        const char* text;
    } cases[] = {
        {{"今日の会議では", "予算について話します。"}, "今日の会議では予算について話します。"},
        {{"会议开始了，", "首先讨论预算。"}, "会议开始了，首先讨论预算。"},
        {{"会議です。", " [BLANK_AUDIO]", "次は"}, "会議です。次は"},
        {{"会議では", "ABC社の件"}, "会議では ABC社の件"},
        {{" Hello there.", " How are you?"}, "Hello there. How are you?"},
        {{"Hello", "world"}, "Hello world"},
        {{"회의를 시작합니다.", "먼저 예산입니다."}, "회의를 시작합니다. 먼저 예산입니다."},
        {{"", "  ", "[Music]"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinedSegmentTexts(c.segments), c.text) << c.text;
}

TEST(LiveTranscriptTextTest, PreviewJoinsTheChannelsInterimTexts) {
    EXPECT_EQ(joinedInterimTexts("hello", "world"), "hello / world");
    EXPECT_EQ(joinedInterimTexts("", "world"), "world");
    EXPECT_EQ(joinedInterimTexts("hello", ""), "hello");
    EXPECT_EQ(joinedInterimTexts("", ""), "");
}

TEST(LiveTranscriptTextTest, TranscriptTailKeepsTheLastCharacters) {
    const std::vector<std::string> lines{std::string(12000, 'a'), std::string(12000, 'b')};
    EXPECT_EQ(transcriptTail(lines, 24000), std::string(11999, 'a') + "\n" + std::string(12000, 'b'));
    EXPECT_EQ(transcriptTail({"日本語", "です"}, 4), "語\nです");
    EXPECT_EQ(transcriptTail({"a", "b"}, 24000), "a\nb");
    EXPECT_EQ(transcriptTail({}, 24000), "");
}

TEST(LiveTranscriptTextTest, ALineGoesAfterEveryLineSpokenAtTheSameTimeOrEarlier) {
    const std::vector<std::string> lines{"[01:50] a", "[02:01] b", "kept as it stood", "[02:05] c",
                                         "[02:09] d"};
    for (const auto& [line, position] : std::vector<std::pair<std::string, std::size_t>>{
             {"[02:10] e", 5},
             {"[02:09] same time", 5},
             {"[02:06] between", 4},
             {"[00:01] before all", 3}, // never before a line without a prefix
             {"no prefix", 5},
             {"[2:01] malformed", 5},
             {"[99999999999999999999:00] huge", 5},
             {"[120:00] past an hour", 5}}) {
        EXPECT_EQ(spokenOrderPosition(lines, line), position) << line;
    }
    EXPECT_EQ(spokenOrderPosition({}, "[00:01] x"), 0u);
    EXPECT_EQ(spokenOrderPosition({"[02:01] b"}, "[01:57] a"), 0u);
}

TEST(NewestBufferQueueTest, TheThirtyThirdWaitingValueDropsTheOldest) {
    NewestBufferQueue<int> queue(32);
    EXPECT_TRUE(queue.push(0).wakeConsumer);
    for (int i = 1; i < 32; ++i) {
        const auto pushed = queue.push(i);
        EXPECT_FALSE(pushed.wakeConsumer);
        EXPECT_FALSE(pushed.droppedOldest);
    }
    EXPECT_TRUE(queue.push(32).droppedOldest);
    EXPECT_EQ(queue.pop(), 1);
    for (int i = 2; i <= 32; ++i) {
        EXPECT_EQ(queue.pop(), i);
    }
    EXPECT_EQ(queue.pop(), std::nullopt);
    EXPECT_TRUE(queue.push(33).wakeConsumer); // idle again after the empty pop
    queue.close();
    EXPECT_EQ(queue.pop(), std::nullopt);
    EXPECT_FALSE(queue.push(34).wakeConsumer);
}

} // namespace
} // namespace velnote
