#include "processing/sessions/SessionSnapshotBuilder.h"

#include "platform/concurrency/SerialExecutor.h"
#include "platform/fs/Files.h"
#include "platform/logging/Logger.h"
#include "processing/sessions/SessionOverallStatus.h"
#include "session/folder/SessionLock.h"
#include "support/DescriptorsExhausted.h"
#include "support/SessionFolderFixture.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using testing::writeSession;
using Status = SessionOverallStatus::Status;

class SessionSnapshotBuilderTest : public ::testing::Test {
  protected:
    SessionSnapshotBuilder makeBuilder() {
        return SessionSnapshotBuilder({.workingDir = [this] { return working; },
                                       .userDirResolver = [this] { return ResolvedDirectory{.url = saved}; },
                                       .readExecutor = &reads});
    }
    static std::vector<std::string> names(const std::vector<SessionStatusSnapshot>& list) {
        std::vector<std::string> out;
        for (const auto& s : list)
            out.push_back(s.dirName);
        return out;
    }

    testing::TempDir temp;
    fs::path working = temp / "Working";
    fs::path saved = temp / "Saved";
    platform::SerialExecutor reads;
};

TEST_F(SessionSnapshotBuilderTest, ListsBothFoldersNewestFirstWithCanonicalIds) {
    writeSession(working / "w-old", 100);
    writeSession(working / "w-new", 300);
    writeSession(saved / "s-mid", 200);
    writeSession(saved / "s-tie", 300);
    fs::create_directories(working / "not-a-session");
    fs::create_directories(working / ".hidden");
    writeSession(working / ".hidden/x", 400);
    fs::create_directory_symlink(working, temp / "link");
    working = temp / "link"; // scanned through a symbolic link

    const auto list = makeBuilder().snapshotAll({}, {});

    EXPECT_EQ(names(list), (std::vector<std::string>{"w-new", "s-tie", "s-mid", "w-old"}));
    EXPECT_EQ(list[0].id, fs::canonical(temp.path()) / "Working/w-new");
    EXPECT_FALSE(list[0].isClosed);
    EXPECT_TRUE(list[1].isClosed);
}

TEST_F(SessionSnapshotBuilderTest, SavedFolderEqualToWorkingListsEachSessionOnceAsClosed) {
    writeSession(working / "a", 1);
    saved = working;
    const auto list = makeBuilder().snapshotAll({}, {});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].isClosed);
}

// On a first launch the saved folder does not exist yet: it holds nothing, and that is no error.
TEST_F(SessionSnapshotBuilderTest, AMissingFolderIsEmptyAndQuietAnUnreadableOneIsLogged) {
    writeSession(working / "a", 1);
    platform::LogCapture logs;
    EXPECT_EQ(names(makeBuilder().snapshotAll({}, {})), (std::vector<std::string>{"a"}));
    EXPECT_FALSE(logs.contains("failed to list scan directory"));

    platform::writeFileAtomically(saved, "not a folder");
    EXPECT_EQ(names(makeBuilder().snapshotAll({}, {})), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(logs.contains("failed to list scan directory: Saved"));
}

TEST_F(SessionSnapshotBuilderTest, QueueSetsMatchOnlyTheCanonicalFolder) {
    const auto a = fs::canonical(writeSession(working / "a", 1));
    const auto b = fs::canonical(writeSession(working / "b", 2));
    const auto list = makeBuilder().snapshotAll({a}, {b / "." / ".." / "b"});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].isPending); // b, held under another spelling
    EXPECT_TRUE(list[1].isRunning);
}

TEST_F(SessionSnapshotBuilderTest, CacheReusesUntouchedSessionsWithFlagsTakenAnew) {
    const auto dir = fs::canonical(writeSession(working / "a", 1));
    auto builder = makeBuilder();
    EXPECT_TRUE(builder.snapshotAll({dir}, {}).at(0).isRunning);
    ASSERT_FALSE(builder.snapshotAll({}, {}).at(0).isRunning); // from the cache, running cleared

    ASSERT_TRUE(SessionLock::acquire(dir, "summary"));
    EXPECT_TRUE(builder.snapshotAll({}, {}).at(0).hasLock);

    // A rewrite that keeps the size and modification time is not read again: the cache answers...
    const auto file = SessionMetadataStore::fileIn(dir);
    const auto mtime = fs::last_write_time(file);
    const auto rewrite = [&](const char* headline) {
        SessionMetadataStore::update(dir, [&](SessionMetadata& m) { m.summaryHeadline = headline; });
        fs::last_write_time(file, mtime);
    };
    rewrite("Weekly");
    ASSERT_EQ(builder.snapshotAll({}, {}).at(0).summaryHeadline, "Weekly"); // a new size
    rewrite("Daily!");
    EXPECT_EQ(builder.snapshotAll({}, {}).at(0).summaryHeadline, "Weekly");
    // ...until the size moves...
    rewrite("Daily sync");
    EXPECT_EQ(builder.snapshotAll({}, {}).at(0).summaryHeadline, "Daily sync");
    // ...or the time.
    rewrite("Weekly syn");
    EXPECT_EQ(builder.snapshotAll({}, {}).at(0).summaryHeadline, "Daily sync");
    fs::last_write_time(file, mtime + std::chrono::seconds(1));
    EXPECT_EQ(builder.snapshotAll({}, {}).at(0).summaryHeadline, "Weekly syn");

    fs::remove(SessionMetadataStore::fileIn(dir));
    EXPECT_TRUE(builder.snapshotAll({}, {}).empty());
}

// The queue's periodic scans rebuild the list every few minutes while nothing happens: the journal
// used to take three lines a time, all day.
TEST_F(SessionSnapshotBuilderTest, ABuildThatFindsNothingNewLogsNothing) {
    writeSession(working / "a", 1);
    const auto b = writeSession(saved / "b", 2);
    auto builder = makeBuilder();
    platform::LogCapture logs;
    const auto lines = [&] { return logs.count("snapshotAll"); };
    builder.snapshotAll({}, {});
    ASSERT_EQ(lines(), 3u); // the totals and each folder's count
    for (int scan = 0; scan < 20; ++scan)
        builder.snapshotAll({}, {});
    EXPECT_EQ(lines(), 3u);

    writeSession(working / "c", 3);
    builder.snapshotAll({}, {});
    EXPECT_EQ(lines(), 6u) << "a new session is read";
    fs::remove_all(b);
    builder.snapshotAll({}, {});
    EXPECT_EQ(lines(), 9u) << "a session has gone";
    builder.snapshotAll({}, {});
    EXPECT_EQ(lines(), 9u);
}

// Ten thousand sessions would hold kilobytes of prompt text each in the cache and again in the
// published list; the list shows none of it.
TEST_F(SessionSnapshotBuilderTest, SnapshotsLeaveOutThePromptTextsTheFileKeeps) {
    const auto dir = writeSession(working / "a", 1, [](SessionMetadata& m) {
        m.config.summary.promptKey = "custom";
        m.config.summary.resolvedPrompt = "Summarise the meeting.";
        m.config.summary.intermediateResolvedPrompt = "Summarise this part.";
        m.config.liveSummary.prompt = "Summarise so far.";
        m.config.summary.providerModel = "gpt-4o";
    });
    auto builder = makeBuilder();
    for (int build = 0; build < 2; ++build) { // read anew, then from the cache
        const auto list = builder.snapshotAll({}, {});
        const SummaryConfig& summary = list.at(0).config.summary;
        EXPECT_EQ(summary.resolvedPrompt, "");
        EXPECT_EQ(summary.intermediateResolvedPrompt, "");
        EXPECT_EQ(list.at(0).config.liveSummary.prompt, "");
        EXPECT_EQ(summary.promptKey, "custom");
        EXPECT_EQ(summary.providerModel, "gpt-4o");
    }
    EXPECT_EQ(SessionMetadataStore::read(dir).config.summary.resolvedPrompt, "Summarise the meeting.");
}

// A session whose "session.json" cannot be read stays in the list, damaged, with the reader's
// error; a file that stays so is logged once however often the list is built, and again when it
// changes.
TEST_F(SessionSnapshotBuilderTest, DamagedSessionIsListedWithItsErrorAndLoggedOncePerChange) {
    writeSession(working / "good", 1);
    const fs::path bad = working / "2025-01-31T09-15-00Z/session.json";
    testing::writeText(bad, "{\"createdAt\": "); // cut short
    fs::create_directories(working / "no-session");
    auto builder = makeBuilder();
    platform::LogCapture logs;
    const auto loggedTimes = [&] {
        std::size_t count = 0;
        for (const auto& record : logs.records())
            count +=
                record.message.find("failed to read session metadata: 2025-01-31T09-15-00Z: invalid JSON") !=
                std::string::npos;
        return count;
    };

    for (int build = 0; build < 10; ++build) {
        const auto list = builder.snapshotAll({}, {});
        ASSERT_EQ(names(list), (std::vector<std::string>{"2025-01-31T09-15-00Z", "good"}));
        ASSERT_TRUE(list[0].damage);
        EXPECT_EQ(*list[0].damage, "session.json is damaged and cannot be read.")
            << "the parser's text is logged";
        EXPECT_FALSE(list[0].recoverable) << "no recording to process again";
        EXPECT_EQ(SessionOverallStatus::of(list[0]), Status::damaged);
        EXPECT_FALSE(list[1].damage);
    }
    EXPECT_EQ(makeBuilder().snapshotAll({}, {}).size(), 2u); // a new builder: still logged once
    EXPECT_EQ(loggedTimes(), 1u);

    platform::writeFileAtomically(bad, "garbage");
    EXPECT_TRUE(builder.snapshotAll({}, {}).at(0).damage);
    EXPECT_EQ(loggedTimes(), 2u);
}

// Runs each job at once, from the first one on with no descriptor left to open until end(): the
// reads of a build, after its scan, find the process out of descriptors.
class StarvingExecutor final : public platform::Executor {
  public:
    void post(platform::Job job) override {
        if (starving_ && !exhausted_)
            exhausted_.emplace();
        job();
    }
    void end() {
        starving_ = false;
        exhausted_.reset();
    }

  private:
    bool starving_ = true;
    std::optional<testing::DescriptorsExhausted> exhausted_;
};

// A "session.json" that could not be opened for want of descriptors says nothing of the file: the
// session is read again at the next build, not shown as damaged until the file changes.
TEST_F(SessionSnapshotBuilderTest, ASessionReadWithoutDescriptorsIsReadAgainOnceTheyAreBack) {
    // The failed read once where descriptors are free (see DescriptorsExhausted): a folder in the
    // place of "session.json".
    fs::create_directories(working / "unreadable/session.json");
    ASSERT_TRUE(makeBuilder().snapshotAll({}, {}).at(0).damage);
    fs::remove_all(working / "unreadable");

    writeSession(working / "2025-01-31T09-15-00Z", 1);
    writeSession(working / "2025-01-31T10-15-00Z", 2); // two, so that the build posts its reads
    StarvingExecutor starving;
    SessionSnapshotBuilder builder({.workingDir = [this] { return working; },
                                    .userDirResolver = [this] { return ResolvedDirectory{.url = saved}; },
                                    .readExecutor = &starving});
    const auto starved = builder.snapshotAll({}, {});
    starving.end();
    ASSERT_EQ(starved.size(), 2u);
    for (const auto& snapshot : starved)
        EXPECT_NE(snapshot.damage.value_or("").find(std::strerror(EMFILE)), std::string::npos);

    for (const auto& snapshot : builder.snapshotAll({}, {}))
        EXPECT_FALSE(snapshot.damage) << *snapshot.damage;
}

// Every folder among the sessions gets a row, whatever keeps it from being read: a recording
// without its "session.json" or with one cut short (which a retry recovers), a folder that cannot
// be looked into, a dangling link.
TEST_F(SessionSnapshotBuilderTest, EveryFolderThatIsOrWasASessionGetsARow) {
    const bool root = ::geteuid() == 0; // permissions do not bind root
    fs::create_directories(working / "2025-01-31T09-15-00Z/audio");
    testing::writeText(working / "2025-01-31T09-15-00Z/audio/mic_0000.wav", "RIFF");
    writeSession(working / "2025-01-31T10-00-00Z", 1);
    const fs::path cut = working / "2025-01-31T10-00-00Z/session.json";
    testing::writeText(cut, platform::readFile(cut).substr(0, 700));
    fs::create_directories(working / "2025-01-31T10-00-00Z/audio");
    testing::writeText(working / "2025-01-31T10-00-00Z/audio/mic_0000.wav", "RIFF");
    fs::create_directories(working / "other/audio"); // no recording: no session, no row
    testing::writeText(working / "other/audio/notes.txt", "x");
    fs::create_directory_symlink(temp / "gone", working / "dangling");
    fs::create_directories(working / "sealed");
    fs::permissions(working / "sealed", fs::perms::none);
    const auto list = makeBuilder().snapshotAll({}, {});
    fs::permissions(working / "sealed", fs::perms::owner_all);

    const struct {
        std::string name;
        std::optional<std::string> damage; // a part of it
        bool recoverable;
    } rows[] = {
        {"2025-01-31T09-15-00Z", "Recorded audio without session.json", true},
        {"2025-01-31T10-00-00Z",
         "session.json is damaged. The session's files are kept; Retry processes the recording again as a "
         "new "
         "session",
         true},
        {"dangling", "a symbolic link", false},
        {"sealed", root ? std::nullopt : std::optional<std::string>(std::strerror(EACCES)), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto found = std::ranges::find(list, row.name, &SessionStatusSnapshot::dirName);
        if (root && row.name == "sealed")
            continue; // root reads it: an empty folder, no session
        ASSERT_NE(found, list.end());
        EXPECT_EQ(found->damage.has_value(), row.damage.has_value()) << found->damage.value_or("");
        if (row.damage && found->damage) {
            EXPECT_NE(found->damage->find(*row.damage), std::string::npos) << *found->damage;
        }
        EXPECT_EQ(found->recoverable, row.recoverable);
    }
    EXPECT_EQ(std::ranges::count(list, std::string("other"), &SessionStatusSnapshot::dirName), 0);
}

TEST(SessionOverallStatusTest, FirstMatchingRuleWins) {
    using S = StepStatus;
    struct Case {
        S t, d, s;
        bool running, pending, stopped;
        Status expected;
    } cases[] = {
        {S::done, S::skipped, S::skipped, false, false, false, Status::done},
        {S::skipped, S::skipped, S::skipped, false, false, false, Status::done},
        {S::done, S::skipped, S::pending, false, false, false, Status::pending},
        {S::done, S::skipped, S::pending, false, false, true, Status::stopped},
        {S::pending, S::pending, S::pending, true, false, false, Status::queued},
        {S::failed, S::pending, S::pending, false, true, false, Status::failed},
        {S::failed, S::pending, S::running, true, false, false, Status::running},
    };
    for (const auto& c : cases) {
        SessionStatusSnapshot s;
        s.transcription.status = c.t;
        s.diarization.status = c.d;
        s.summary.status = c.s;
        s.isRunning = c.running;
        s.isPending = c.pending;
        s.manuallyStopped = c.stopped;
        EXPECT_EQ(SessionOverallStatus::of(s), c.expected) << static_cast<int>(c.expected);
        s.damage = "invalid JSON"; // a damaged session shows as such, whatever else it holds
        EXPECT_EQ(SessionOverallStatus::of(s), Status::damaged);
    }
    EXPECT_EQ(SessionOverallStatus::label(Status::running), "Processing");
    EXPECT_EQ(SessionOverallStatus::label(Status::damaged), "Damaged");
}

} // namespace
} // namespace velnote
