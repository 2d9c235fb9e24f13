#include "processing/sessions/SessionMediaCleanup.h"

#include "platform/fs/FileUrl.h"
#include "platform/fs/Files.h"
#include "platform/logging/Logger.h"
#include "support/FileSizeLimit.h"
#include "support/SessionFolderFixture.h"
#include "support/TempDir.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using testing::writeText;

class SessionMediaCleanupTest : public ::testing::Test {
  protected:
    testing::TempDir temp;
    fs::path dir = temp / "2025-01-31T09-15-00Z";
};

TEST_F(SessionMediaCleanupTest, KeepsScreenshotsTheTopLevelMarkdownShowsAndDeletesTheRest) {
    writeText(dir / "summary.md",
              "# Notes\n![slide](screencaptures/a.jpg)\n![inline](data:image/png;base64,AAA)\n");
    writeText(dir / "NOTES.MD", "![m](manualcaptures/m.png)\n");
    writeText(dir / "summary_versions/old.md", "![old](screencaptures/old.jpg)\n");
    for (const char* name :
         {"screencaptures/a.jpg", "screencaptures/b.jpg", "screencaptures/old.jpg", "screencaptures/m.png",
          "manualcaptures/m.png", "manualcaptures/x.png", "audio/mic_0001.wav", "ocr_context.txt",
          "ocr_context.jsonl", "transcript.txt", "intermediate/n.md"}) {
        writeText(dir / name, "x");
    }

    SessionMediaCleanup::deleteSessionMediaFiles(dir);

    EXPECT_TRUE(fs::exists(dir / "screencaptures/a.jpg"));
    EXPECT_FALSE(fs::exists(dir / "screencaptures/b.jpg"));
    EXPECT_FALSE(fs::exists(dir / "screencaptures/old.jpg")); // only an older summary version shows it
    EXPECT_FALSE(fs::exists(dir / "screencaptures/m.png"));   // references are per subfolder
    EXPECT_TRUE(fs::exists(dir / "manualcaptures/m.png"));    // upper-case extension is read too
    EXPECT_FALSE(fs::exists(dir / "manualcaptures/x.png"));
    EXPECT_FALSE(fs::exists(dir / "audio"));
    EXPECT_FALSE(fs::exists(dir / "ocr_context.txt"));
    for (const char* kept : {"ocr_context.jsonl", "transcript.txt", "summary.md", "summary_versions/old.md",
                             "intermediate/n.md"}) {
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    }
}

// A screenshot whose write the process's end cut short left its hidden temporary file, part of a
// picture of the screen: nothing shows it, and a deletion of the media takes it with the rest. The
// user's own hidden files stay.
TEST_F(SessionMediaCleanupTest, AScreenshotWriteCutShortGoesWithTheMedia) {
    writeText(dir / "screencaptures/shown.jpg", "jpg");
    writeText(dir / "screencaptures/.mine.tmp", "kept");
    writeText(dir / "summary.md", "![s](screencaptures/shown.jpg)\n");
    ASSERT_TRUE(testing::endedAtFileSize(1024, [&] {
        platform::writeFileAtomically(dir / "screencaptures/0002.jpg", std::string(4096, 'j'));
    })) << "the write was not cut short";

    SessionMediaCleanup::deleteSessionMediaFiles(dir);

    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir / "screencaptures"))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{".mine.tmp", "shown.jpg"}));
}

// Links written with "./", percent escapes, a title or angle brackets point at the same file, as
// do the "file://" address (what a summary without embedded images links) and the absolute path
// of a file in the session's folder; a cleanup that misses them deletes an image the summary
// still shows.
TEST_F(SessionMediaCleanupTest, EverySpellingOfALinkProtectsItsImage) {
    struct Case {
        std::string link;
        const char* file;
    } cases[] = {
        {"./screencaptures/a.jpg", "a.jpg"},
        {"screencaptures/my%20shot.jpg", "my shot.jpg"},
        {"screencaptures/%E4%BC%9A%E8%AD%B0.png", "会議.png"},
        {"screencaptures/t.jpg \"Title\"", "t.jpg"},
        {"<screencaptures/b b.jpg>", "b b.jpg"},
        {"screencaptures/100%.jpg", "100%.jpg"},
        {platform::fileUrl(dir / "screencaptures/url shot.jpg"), "url shot.jpg"},
        {"<" + (dir / "screencaptures/../screencaptures/abs.jpg").string() + ">", "abs.jpg"},
    };
    std::string markdown;
    for (const auto& c : cases) {
        markdown += "![x](" + c.link + ")\n";
        writeText(dir / "screencaptures" / c.file, "x");
    }
    writeText(dir / "screencaptures/unreferenced.jpg", "x");
    // The same name in another folder is another file.
    markdown += "![x](" + platform::fileUrl(temp / "other/screencaptures/unreferenced.jpg") + ")\n";
    writeText(dir / "summary.md", markdown);

    SessionMediaCleanup::deleteSessionMediaFiles(dir);

    for (const auto& c : cases)
        EXPECT_TRUE(fs::exists(dir / "screencaptures" / c.file)) << c.link;
    EXPECT_FALSE(fs::exists(dir / "screencaptures/unreferenced.jpg"));
}

// Each "![" of a long run without a link shares the one "]" after it: the scan reads past them
// once, where trying the link at every "![" read the rest of the note again for each one (an
// hour's work for a note of a megabyte). Links around the run still count, and none is made up.
TEST_F(SessionMediaCleanupTest, ALongRunOfUnclosedImageMarksStillFindsTheLinksAroundIt) {
    std::string markdown = "![first](screencaptures/a.jpg)\n";
    for (int i = 0; i < 200'000; ++i)
        markdown += "![";
    markdown += "]x ![]() ![b](screencaptures/b.jpg) ![c](";
    for (int i = 0; i < 200'000; ++i)
        markdown += "![";
    writeText(dir / "summary.md", markdown);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        writeText(dir / "screencaptures" / name, "x");

    SessionMediaCleanup::deleteSessionMediaFiles(dir);

    EXPECT_TRUE(fs::exists(dir / "screencaptures/a.jpg"));
    EXPECT_TRUE(fs::exists(dir / "screencaptures/b.jpg"));
    EXPECT_FALSE(fs::exists(dir / "screencaptures/c.jpg")); // its link is never closed
}

// A target of megabytes of blanks and "./" before its path: taken off one at a time, each moved
// the rest of the target again (minutes for this one).
TEST_F(SessionMediaCleanupTest, ATargetLongInBlanksAndDotSlashesIsReadInOnePass) {
    writeText(
        dir / "summary.md", "![a](" + std::string(1'000'000, ' ') + "\n" + std::string(1'000'000, '\t') + [] {
            std::string prefixes;
            for (int i = 0; i < 500'000; ++i)
                prefixes += "./";
            return prefixes;
        }() + "screencaptures/a.jpg)\n");
    writeText(dir / "screencaptures/a.jpg", "x");
    writeText(dir / "screencaptures/b.jpg", "x");

    SessionMediaCleanup::deleteSessionMediaFiles(dir);

    EXPECT_TRUE(fs::exists(dir / "screencaptures/a.jpg"));
    EXPECT_FALSE(fs::exists(dir / "screencaptures/b.jpg"));
}

TEST_F(SessionMediaCleanupTest, EmptiedSubfolderGoesUnlessHiddenFilesRemain) {
    writeText(dir / "screencaptures/a.jpg", "x");
    writeText(dir / "manualcaptures/a.jpg", "x");
    writeText(dir / "manualcaptures/.keep", "x");

    SessionMediaCleanup::deleteSessionMediaFiles(dir);

    EXPECT_FALSE(fs::exists(dir / "screencaptures"));
    EXPECT_TRUE(fs::exists(dir / "manualcaptures/.keep"));
    EXPECT_FALSE(fs::exists(dir / "manualcaptures/a.jpg"));
}

TEST_F(SessionMediaCleanupTest, MissingMediaIsLoggedAndTheRestStillGoes) {
    platform::LogCapture log;
    writeText(dir / "session.json", "{}");
    writeText(dir / "ocr_context.txt", "x");

    SessionMediaCleanup::deleteSessionMediaFiles(dir);

    EXPECT_TRUE(log.contains("failed to remove audio directory: 2025-01-31T09-15-00Z"));
    EXPECT_FALSE(fs::exists(dir / "ocr_context.txt"));
    EXPECT_TRUE(fs::exists(dir / "session.json"));
}

// A FIFO named like a note would hold the scan for good waiting for a writer; it shows no image,
// so the scan logs it and goes on with the real Markdown files.
TEST_F(SessionMediaCleanupTest, AFifoNamedLikeMarkdownIsSkippedWithoutStalling) {
    platform::LogCapture log;
    writeText(dir / "summary.md", "![slide](screencaptures/a.jpg)\n");
    writeText(dir / "screencaptures/a.jpg", "x");
    writeText(dir / "screencaptures/b.jpg", "x");
    ASSERT_EQ(::mkfifo((dir / "notes.md").c_str(), 0600), 0);

    SessionMediaCleanup::deleteSessionMediaFiles(dir);

    EXPECT_TRUE(log.contains("failed to read markdown file: notes.md"));
    EXPECT_TRUE(fs::exists(dir / "screencaptures/a.jpg"));
    EXPECT_FALSE(fs::exists(dir / "screencaptures/b.jpg"));
}

} // namespace
} // namespace velnote

namespace velnote {
namespace {

TEST(SessionMediaCleanupLinkTest, AMediaFolderThatIsALinkLeavesItsTargetAlone) {
    testing::TempDir temp;
    const auto dir = temp / "2025-01-31T09-15-00Z";
    testing::writeText(temp / "elsewhere/photo.jpg", "x");
    testing::writeText(dir / "summary.md", "# Notes\n");
    std::filesystem::create_directory_symlink(temp / "elsewhere", dir / "screencaptures");

    SessionMediaCleanup::deleteSessionMediaFiles(dir);

    EXPECT_TRUE(std::filesystem::exists(temp / "elsewhere/photo.jpg"));
}

// "screencaptures" swapped for a link to another folder and back, as fast as the kernel allows,
// while the cleanup runs: whichever it finds first, it must never delete through the link.
TEST(SessionMediaCleanupLinkTest, AMediaFolderSwappedForALinkMidwayLeavesItsTargetAlone) {
    namespace fs = std::filesystem;
    testing::TempDir temp;
    const auto dir = temp / "2025-01-31T09-15-00Z";
    testing::writeText(temp / "elsewhere/photo.jpg", "x");
    testing::writeText(dir / "summary.md", "# Notes\n");
    testing::writeText(dir / "screencaptures/.keep", "x"); // keeps the real folder through every round
    fs::create_directory_symlink(temp / "elsewhere", dir / "swapped");
    const fs::path real = dir / "screencaptures";
    const fs::path link = dir / "swapped";

    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        while (!stop)
            ::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    });
    for (int round = 0; round < 3000 && fs::exists(temp / "elsewhere/photo.jpg"); ++round)
        SessionMediaCleanup::cleanupSessionMediaSubdirectory("screencaptures", dir, {});
    stop = true;
    swapper.join();

    EXPECT_TRUE(fs::exists(temp / "elsewhere/photo.jpg"));
}

} // namespace
} // namespace velnote
