#include "platform/logging/Logger.h"

#include <gtest/gtest.h>

namespace velnote::platform {
namespace {

TEST(LoggerTest, CaptureRecordsSubsystemCategoryLevelAndFormattedMessage) {
    LogCapture capture;
    Logger log("com.velnote.app", "processing");
    log.info("processing start: {}", "2025-01-31T09-15-00Z");
    log.error("processing failed: {} error={}", "s1", 42);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].subsystem, "com.velnote.app");
    EXPECT_EQ(records[0].category, "processing");
    EXPECT_EQ(records[0].level, LogLevel::info);
    EXPECT_EQ(records[0].message, "processing start: 2025-01-31T09-15-00Z");
    EXPECT_EQ(records[1].level, LogLevel::error);
    EXPECT_EQ(records[1].message, "processing failed: s1 error=42");
}

TEST(LoggerTest, FormatPlaceholdersTable) {
    struct Case {
        std::string got, expected;
    };
    const Case cases[] = {
        {format("no placeholders"), "no placeholders"},
        {format("{} and {}", 1, "two"), "1 and two"},
        {format("too few {} {}", 1), "too few 1 {}"},
        {format("surplus {}", 1, 2), "surplus 1"},
        {format("{}{}", "a", 'b'), "ab"},
        // Fixed decimals, for this argument only; a brace that is no placeholder stays.
        {format("{:.2f} s, then {}", 1.0 / 3, 0.5), "0.33 s, then 0.5"},
        {format("{x} {:.0f}", 2.5), "{x} 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(LoggerTest, NamesAreEscapedSoTheyCannotBreakOrForgeALine) {
    const struct {
        std::string name, logged;
    } cases[] = {
        {"gpt-4o-mini", "gpt-4o-mini"},
        {"llama3\r\nERROR forged line", "llama3\\r\\nERROR forged line"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"a\\nb", "a\\\\nb"}, // a backslash and an n stay apart from a line break
        {"モデル/日本語", "モデル/日本語"},
        // The journal shows a message holding a C1 control or invalid UTF-8 only as "blob data":
        // a window title in Latin-1, a cut character, a next-line control.
        {"Caf\xe9 menu", "Caf\\xe9 menu"},
        {"cut \xe3\x81", "cut \\xe3\\x81"},
        {"next\xc2\x85line \xc2\x9b"
         "2J",
         "next\\xc2\\x85line \\xc2\\x9b2J"},
        {"\xed\xa0\x80 surrogate, \xc0\xaf overlong", "\\xed\\xa0\\x80 surrogate, \\xc0\\xaf overlong"},
        {"é\xc2\xa0€😀", "é\xc2\xa0€😀"}, // a no-break space and characters of 2 to 4 bytes stay
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapedForLog(c.name), c.logged) << c.logged;
}

// Whatever fills a placeholder, a record stays one line; plain values are left as they are.
TEST(LoggerTest, EveryRecordIsOneLineWhateverItsValuesHold) {
    LogCapture capture;
    Logger log("com.velnote.app", "summarize");
    log.error("request failed for {}: {}", "model\r\nERROR forged", std::string("bad\tgateway\n"));
    log.info("path={} size={}", "/home/ユーザー/model.gguf", 12);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "request failed for model\\r\\nERROR forged: bad\\tgateway\\n");
    EXPECT_EQ(records[1].message, "path=/home/ユーザー/model.gguf size=12");
}

TEST(LoggerTest, CaptureRestoresPreviousSink) {
    const auto before = currentLogSink();
    {
        LogCapture capture;
        EXPECT_NE(currentLogSink(), before);
    }
    EXPECT_EQ(currentLogSink(), before);
}

} // namespace
} // namespace velnote::platform
