#include "processing/transcription/TranscriptFileWriter.h"

#include "platform/concurrency/ManualClock.h"
#include "platform/fs/Files.h"
#include "session/folder/TranscriptVersionStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <system_error>

namespace velnote {
namespace {
namespace fs = std::filesystem;

class TranscriptFileWriterTest : public ::testing::Test {
  protected:
    std::string transcript() const { return platform::readFile(dir_ / "transcript.txt"); }
    std::string raw() const { return platform::readFile(dir_ / "transcript.raw.txt"); }

    testing::TempDir dir_;
    TranscriptFileWriter writer_;
};

TEST_F(TranscriptFileWriterTest, OneLinePerEntryAndTheRawTextsTrimmed) {
    const auto output =
        writer_.write(dir_.path(), {{1, "a", "[00:00:01] a"}, {5, "b", "[00:00:05] b"}}, {"a", "b"});
    EXPECT_EQ(output.transcriptPath, dir_ / "transcript.txt");
    EXPECT_FALSE(output.summaryPath);
    EXPECT_EQ(transcript(), "[00:00:01] a\n[00:00:05] b\n");

    const struct {
        std::vector<std::string> texts;
        const char* raw;
    } cases[] = {
        {{" a", "b "}, "a\nb\n"},
        {{"", ""}, ""},
        {{"x", "", "y"}, "x\n\ny\n"},
        {{"\u3000こんにちは", "世界\u3000"}, "こんにちは\n世界\n"},
    };
    for (const auto& c : cases) {
        writer_.write(dir_.path(), {{0, "z", "[00:00:00] z"}}, c.texts);
        EXPECT_EQ(raw(), c.raw);
        EXPECT_EQ(transcript(), "[00:00:00] z\n") << "a second run replaces, never appends";
    }
}

TEST_F(TranscriptFileWriterTest, LineBreaksInsideASegmentStayOnItsLine) {
    writer_.write(
        dir_.path(),
        {{0, "a\nb", "[00:00:00] a\nb"}, {1, "", "[00:00:01] c\r\nd\re\u2028f"}, {2, "", "[00:00:02] g"}},
        {"a\nb"});
    EXPECT_EQ(transcript(), "[00:00:00] a b\n[00:00:01] c d e f\n[00:00:02] g\n");
    EXPECT_EQ(raw(), "a\nb\n") << "the raw text is bare text and keeps its breaks";
}

// A recogniser's or a server's text may hold other control characters (a byte token, a "\u001b"):
// in the file they would drive the terminal it is shown in, and a NUL ends the text for some readers.
TEST_F(TranscriptFileWriterTest, ControlCharactersAndInvalidUtf8BecomeSpacesAndReplacements) {
    using namespace std::string_literals;
    writer_.write(dir_.path(),
                  {{0, "",
                    "[00:00:00] a\x1b]0;title\x07"
                    "b\0c\td\xc2\x9b"
                    "e\xff"s}},
                  {"a"});
    EXPECT_EQ(transcript(), "[00:00:00] a ]0;title b c d e\uFFFD\n");
}

TEST_F(TranscriptFileWriterTest, FailuresLeaveTheFilesAsTheyWere) {
    EXPECT_THROW(writer_.write(dir_ / "missing", {{0, "a", "[00:00:00] a"}}, {"a"}), std::system_error);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));

    fs::create_directories(dir_ / "transcript.raw.txt" / "in-the-way");
    EXPECT_THROW(writer_.write(dir_.path(), {{0, "a", "[00:00:00] a"}}, {"a"}), std::system_error);
    EXPECT_EQ(transcript(), "[00:00:00] a\n") << "the transcript was already replaced";
}

// A retry that writes a worse transcript keeps the one before it, dated, and the raw text with it.
TEST_F(TranscriptFileWriterTest, TheEarlierTranscriptIsKept) {
    platform::ManualClock clock; // 2024-01-01T00:00:00Z
    const TranscriptFileWriter writer(clock);
    writer.write(dir_.path(), {{0, "good", "[00:00:00] good"}}, {"good"});
    EXPECT_TRUE(TranscriptVersionStore::archivedTranscripts(dir_.path()).empty())
        << "nothing before the first";
    writer.write(dir_.path(), {{0, "worse", "[00:00:00] worse"}}, {"worse"});
    writer.write(dir_.path(), {{0, "worse", "[00:00:00] worse"}}, {"worse"}); // the same again: kept once
    writer.write(dir_.path(), {{0, "worst", "[00:00:00] worst"}}, {"worst"}); // in the same second

    const fs::path versions = dir_ / "transcript_versions";
    EXPECT_EQ(platform::readFile(versions / "2024-01-01T00-00-00Z.txt"), "[00:00:00] good\n");
    EXPECT_EQ(platform::readFile(versions / "2024-01-01T00-00-00Z.raw.txt"), "good\n");
    EXPECT_EQ(platform::readFile(versions / "2024-01-01T00-00-00Z_2.txt"), "[00:00:00] worse\n");
    EXPECT_EQ(platform::readFile(versions / "2024-01-01T00-00-00Z_2.raw.txt"), "worse\n");
    EXPECT_EQ(transcript(), "[00:00:00] worst\n");
    const auto archived = TranscriptVersionStore::archivedTranscripts(dir_.path());
    ASSERT_EQ(archived.size(), 2u) << "raw texts are no versions of their own";
    EXPECT_EQ(archived[0].url.filename(), "2024-01-01T00-00-00Z_2.txt") << "newest first";
    EXPECT_EQ(archived[1].url.filename(), "2024-01-01T00-00-00Z.txt");
    EXPECT_FALSE(archived[0].label().empty());
}

} // namespace
} // namespace velnote
