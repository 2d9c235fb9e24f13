#include "processing/sessions/SessionFolderActions.h"

#include "platform/concurrency/ManualClock.h"
#include "platform/error/DomainError.h"
#include "platform/fs/FileUrl.h"
#include "platform/logging/Logger.h"
#include "session/folder/SessionLock.h"
#include "session/l10n/L10n.h"
#include "support/FileSizeLimit.h"
#include "support/RefusedFileCalls.h"
#include "support/SessionFolderFixture.h"
#include "support/TempDir.h"

#include <csignal>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using testing::kName;
using testing::writeSession;
using testing::writeText;

class SessionFolderActionsTest : public ::testing::Test {
  protected:
    SessionFolderActions makeActions(SessionFolderActions::FileOperations ops = {}) {
        SessionQueueAccess queue{.isRunning = [this](const fs::path& d) { return running.contains(d); },
                                 .removePending = [this](const fs::path& d) { pending.erase(d); },
                                 .pushSnapshots = [this](SnapshotPush push) { pushes.push_back(push); }};
        SessionFolderActions::Dependencies deps;
        deps.workingDir = [this] { return working; };
        deps.userDirResolver = [this] {
            return ResolvedDirectory{.url = saved, .releaseAccess = [this] { ++releases; }};
        };
        deps.clock = &clock;
        deps.fileOperations = std::move(ops);
        return SessionFolderActions(std::move(queue), std::move(deps));
    }

    // A session folder with audio, screenshots the summary shows (one by its "file://" address
    // in the working folder, as a summary without embedded images does) and one it does not.
    fs::path sessionWithMedia() {
        const auto dir = writeSession(working / kName);
        writeText(dir / "audio/mic_0001.wav", "wav");
        writeText(dir / "screencaptures/shown.jpg", "jpg");
        writeText(dir / "screencaptures/linked.jpg", "jpg");
        writeText(dir / "screencaptures/unshown.jpg", "jpg");
        writeText(dir / "summary.md", "![s](screencaptures/shown.jpg)\n![l](" +
                                          platform::fileUrl(dir / "screencaptures/linked.jpg") + ")\n");
        return dir;
    }

    testing::TempDir temp;
    fs::path working = temp / "WorkingSessions";
    fs::path saved = temp / "Saved/Sessions";
    platform::ManualClock clock;
    std::set<fs::path> running;
    std::set<fs::path> pending;
    std::vector<SnapshotPush> pushes;
    int releases = 0;
};

TEST_F(SessionFolderActionsTest, CloseMovesUnderAFreeNameAndDeletesMedia) {
    const auto dir = sessionWithMedia();
    fs::create_directories(saved / kName);
    fs::create_directories(saved / (kName + "-1"));
    pending = {dir};

    makeActions().closeSession(dir, SessionMedia::remove);

    const auto moved = saved / (kName + "-2");
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(moved / "screencaptures/shown.jpg"));
    EXPECT_TRUE(fs::exists(moved / "screencaptures/linked.jpg"));
    EXPECT_FALSE(fs::exists(moved / "screencaptures/unshown.jpg"));
    EXPECT_FALSE(fs::exists(moved / "audio"));
    EXPECT_TRUE(SessionMetadataStore::read(moved).mediaFilesDeleted);
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(pushes, std::vector<SnapshotPush>{SnapshotPush::forced});
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(fs::status(saved).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A process that ends as it records "mediaFilesDeleted" (its write of "session.json" stopped) has
// not deleted the media yet: the flag never stays false beside media that are gone.
TEST_F(SessionFolderActionsTest, AProcessEndedAsTheMediaFlagIsWrittenHasDeletedNoMedia) {
    const auto dir = sessionWithMedia();
    fs::create_directories(saved);

    ASSERT_TRUE(testing::endedAtFileSize(16, [&] { makeActions().closeSession(dir, SessionMedia::remove); }))
        << "the flag was written";

    const auto moved = saved / kName;
    EXPECT_FALSE(SessionMetadataStore::read(moved).mediaFilesDeleted);
    EXPECT_TRUE(fs::exists(moved / "audio/mic_0001.wav"));
    EXPECT_TRUE(fs::exists(moved / "screencaptures/unshown.jpg"));
}

// A close whose media deletion was cut short (the process ended, or a file could not be removed,
// after the flag was written) left media under a session that says they are gone. The next start
// finishes the deletion, keeping what the summary shows (also by the address of the folder the
// session was moved from) and everything that is no medium; a session whose flag is not set, one a
// live lock holds, or one reopened into the working folder, is left as it is.
TEST_F(SessionFolderActionsTest, AMediaDeletionCutShortIsFinishedAtTheNextStart) {
    const auto marked = [](SessionMetadata& m) { m.mediaFilesDeleted = true; };
    const auto half = writeSession(saved / kName, 0, marked);
    writeText(half / "audio/mic_0002.wav", "wav");
    writeText(half / "summary.md", "![s](screencaptures/shown.jpg)\n![l](" +
                                       platform::fileUrl(working / kName / "screencaptures/linked.jpg") +
                                       ")\n");
    const std::vector<std::string> kept = {"screencaptures/shown.jpg", "screencaptures/linked.jpg",
                                           "transcript.txt",           "summary_versions/old.md",
                                           "ocr_context.jsonl",        "intermediate/n.md"};
    for (const auto& name : kept)
        writeText(half / name, "x");
    for (const char* name : {"screencaptures/unshown.jpg", "manualcaptures/m.png", "ocr_context.txt"})
        writeText(half / name, "x");
    const auto reopened = writeSession(working / "reopened", 0, marked);
    writeText(reopened / "audio/mic_0001.wav", "wav");
    const auto unmarked = writeSession(saved / "unmarked");
    writeText(unmarked / "audio/mic_0001.wav", "wav");
    writeText(unmarked / "screencaptures/unshown.jpg", "jpg");
    const auto locked = writeSession(saved / "locked", 0, marked);
    writeText(locked / "audio/mic_0001.wav", "wav");
    ASSERT_TRUE(SessionLock::acquire(locked, "transcription", clock));
    platform::LogCapture log;

    makeActions().finishMediaDeletions();

    for (const auto& name : kept)
        EXPECT_TRUE(fs::exists(half / name)) << name;
    EXPECT_TRUE(fs::exists(half / "summary.md"));
    for (const char* name : {"audio", "screencaptures/unshown.jpg", "manualcaptures", "ocr_context.txt"})
        EXPECT_FALSE(fs::exists(half / name)) << name;
    EXPECT_TRUE(SessionMetadataStore::read(half).mediaFilesDeleted);
    EXPECT_TRUE(
        log.contains("finished the media deletion of " + kName +
                     ": removed audio, screencaptures/unshown.jpg, manualcaptures/m.png, ocr_context.txt"));
    EXPECT_TRUE(fs::exists(reopened / "audio/mic_0001.wav"));
    EXPECT_TRUE(fs::exists(unmarked / "audio/mic_0001.wav"));
    EXPECT_TRUE(fs::exists(unmarked / "screencaptures/unshown.jpg"));
    EXPECT_TRUE(fs::exists(locked / "audio/mic_0001.wav"));
    EXPECT_EQ(releases, 1);

    // Once finished, a session with only what it shows left is not touched or logged again.
    platform::LogCapture again;
    makeActions().finishMediaDeletions();
    EXPECT_TRUE(fs::exists(half / "screencaptures/shown.jpg"));
    EXPECT_FALSE(again.contains("finished the media deletion"));
}

TEST_F(SessionFolderActionsTest, NameClashGivesDashOneAndKeepsTheExtension) {
    fs::create_directories(temp / "x");
    EXPECT_EQ(SessionFolderActions::uniqueDestinationURL(temp / "y"), temp / "y");
    EXPECT_EQ(SessionFolderActions::uniqueDestinationURL(temp / "x"), temp / "x-1");
    fs::create_directories(temp / "a.b");
    EXPECT_EQ(SessionFolderActions::uniqueDestinationURL(temp / "a.b"), temp / "a-1.b");
}

TEST_F(SessionFolderActionsTest, RunningOrLiveLockedSessionsStayPut) {
    const auto runningDir = writeSession(working / "running");
    const auto lockedDir = writeSession(working / "locked");
    running = {runningDir};
    pending = {runningDir, lockedDir};
    ASSERT_TRUE(SessionLock::acquire(lockedDir, "transcription", clock)); // held by this live process
    platform::LogCapture log;
    auto actions = makeActions();

    EXPECT_FALSE(actions.closeSession(runningDir, SessionMedia::keep));
    EXPECT_FALSE(actions.deleteSession(runningDir));
    EXPECT_FALSE(actions.closeSession(lockedDir, SessionMedia::keep));
    EXPECT_FALSE(actions.deleteSession(lockedDir));

    EXPECT_TRUE(fs::exists(runningDir / "session.json"));
    EXPECT_TRUE(fs::exists(lockedDir / "session.json"));
    EXPECT_EQ(pending, std::set<fs::path>{runningDir}); // the locked one left the pending list
    EXPECT_TRUE(pushes.empty());
    EXPECT_TRUE(log.contains("deleteSession blocked: session is running: running"));
    EXPECT_TRUE(log.contains("deleteSession blocked: non-stale lock exists: locked"));
}

TEST_F(SessionFolderActionsTest, DeleteClearsAStaleLockFirst) {
    const auto dir = writeSession(working / kName);
    writeText(SessionLock::fileIn(dir),
              R"({"acquiredAt":"2024-01-01T00:00:00Z","pid":999999999,"step":"start"})");

    EXPECT_TRUE(makeActions().deleteSession(dir));

    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(pushes, std::vector<SnapshotPush>{SnapshotPush::forced});
}

TEST_F(SessionFolderActionsTest, ReopenMovesBackOrThrowsTheTwoCodes) {
    const auto dir = writeSession(saved / kName);
    fs::create_directories(working / kName);

    try {
        makeActions().openSavedSession(saved / "vanished");
        FAIL() << "no error";
    } catch (const platform::DomainError& e) {
        EXPECT_EQ(e.domain(), "Velnote");
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(std::string(e.what()),
                  L10n::localized("L10n.Processing.sessionNotFound", "Session not found."));
    }

    makeActions().openSavedSession(dir);
    EXPECT_TRUE(fs::exists(working / (kName + "-1") / "session.json"));
    EXPECT_EQ(pushes, std::vector<SnapshotPush>{SnapshotPush::throttled});
}

// When the rename fails (another file system), the copy must be complete before the original
// goes, and a removal that fails must never cost the only complete copy.
class SessionFolderMoveTest : public SessionFolderActionsTest {
  protected:
    SessionFolderActions::FileOperations crossDevice(std::function<void(const fs::path&)> removeAll = {}) {
        return {[this](const fs::path& from, const fs::path& to) {
                    if (failAside || to.parent_path() != from.parent_path()) {
                        throw fs::filesystem_error("rename", from, to,
                                                   std::make_error_code(std::errc::cross_device_link));
                    }
                    fs::rename(from, to);
                },
                std::move(removeAll)};
    }
    std::set<std::string> files(const fs::path& root) {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(root))
            names.insert(fs::relative(e.path(), root).string());
        return names;
    }
    bool failAside = false;
};

TEST_F(SessionFolderMoveTest, CopyThenRemoveWhenRenameFails) {
    const auto dir = sessionWithMedia();
    const auto before = files(dir);
    fs::permissions(dir / "audio", fs::perms::owner_all);
    makeActions(crossDevice()).closeSession(dir, SessionMedia::keep);

    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(files(saved / kName), before);
    EXPECT_TRUE(files(working).empty()); // no leftover either
    EXPECT_EQ(fs::status(saved / kName / "audio").permissions(), fs::perms::owner_all)
        << "a folder of the copy keeps its original's mode";
}

// A saved-sessions folder on a file system without Unix permissions (a FAT disk mounted for everyone,
// a network share) refuses chmod: the session still moves there whole.
TEST_F(SessionFolderMoveTest, CopyGoesWhereChmodIsRefused) {
    const auto dir = sessionWithMedia();
    const auto before = files(dir);
    testing::ScopedRefusals noModes(EPERM, 0, 0);
    makeActions(crossDevice()).closeSession(dir, SessionMedia::keep);

    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(files(saved / kName), before);
    EXPECT_EQ(platform::readFile(saved / kName / "audio/mic_0001.wav"), "wav");
}

TEST_F(SessionFolderMoveTest, SourceThatCannotBeRemovedStaysWholeAndTheCopyGoes) {
    const auto dir = sessionWithMedia();
    const auto before = files(dir);
    failAside = true;
    platform::LogCapture log;

    makeActions(crossDevice()).closeSession(dir, SessionMedia::keep);

    EXPECT_EQ(files(dir), before);
    EXPECT_FALSE(fs::exists(saved / kName));
    EXPECT_TRUE(log.contains("failed to close session: " + kName));
    EXPECT_TRUE(pushes.empty());
}

TEST_F(SessionFolderMoveTest, RemovalFailingHalfWayKeepsTheCompleteCopy) {
    const auto dir = sessionWithMedia();
    const auto before = files(dir);
    auto removeHalf = [](const fs::path& folder) {
        fs::remove_all(folder / "audio");
        throw fs::filesystem_error("remove", folder, std::make_error_code(std::errc::permission_denied));
    };
    platform::LogCapture log;

    makeActions(crossDevice(removeHalf)).closeSession(dir, SessionMedia::keep);

    EXPECT_EQ(files(saved / kName), before);
    EXPECT_FALSE(fs::exists(dir)); // what is left of the original is set aside, hidden from scans
    EXPECT_TRUE(log.contains("failed to remove the moved session's old copy"));
    EXPECT_EQ(pushes, std::vector<SnapshotPush>{SnapshotPush::forced});
}

TEST_F(SessionFolderMoveTest, CopyThatFailsLeavesNoPartialDestination) {
    const auto dir = sessionWithMedia();
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0); // copy refuses special files

    EXPECT_THROW(makeActions(crossDevice()).moveDirectory(dir, saved / kName), fs::filesystem_error);
    EXPECT_TRUE(fs::exists(dir / "audio/mic_0001.wav"));
    EXPECT_FALSE(fs::exists(saved / kName));
}

// A close across file systems cut short by the process's end (a shutdown while a long recording
// copies to a network folder) leaves no partial session under the real name, which the list would
// show beside the original; the next close of that session puts a whole copy there and nothing else.
TEST_F(SessionFolderMoveTest, CopyCutShortByTheProcessEndLeavesNoPartialSession) {
    const auto dir = sessionWithMedia();
    writeText(dir / "audio/mic_0002.wav", std::string(256 * 1024, 'a'));
    const auto before = files(dir);
    fs::create_directories(saved);
    ASSERT_TRUE(testing::endedAtFileSize(64 * 1024, [&] {
        makeActions(crossDevice()).closeSession(dir, SessionMedia::keep);
    })) << "the copy was not cut short";

    EXPECT_EQ(files(dir), before);
    EXPECT_FALSE(fs::exists(saved / kName));

    makeActions(crossDevice()).closeSession(dir, SessionMedia::keep);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(files(saved / kName), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(saved), fs::directory_iterator()), 1)
        << "a leftover beside it";
}

// What moves ended by the process's end left (a source set aside after its copy was whole, a copy
// cut short) goes at the next start; the user's own hidden folders and links stay, also those
// another program names with the same endings in a saved-sessions folder it shares.
TEST_F(SessionFolderMoveTest, LeftoversOfMovesEndedByTheProcessGoAtTheNextStart) {
    const auto aside = writeSession(working / ("." + kName + ".moved"));
    writeText(aside / "audio/mic_0001.wav", "wav");
    writeSession(working / ("." + kName + "-1.moved"));
    writeText(saved / ("." + kName + ".copying") / "audio/mic_0001.wav", "wav");
    writeText(saved / ("." + kName + "-2-1.deleting") / "audio/mic_0001.wav", "wav");
    const auto kept = writeSession(working / kName);
    writeText(working / ".notes/a.txt", "mine");
    writeText(saved / ".other.copying", "a file, not a move's folder");
    fs::create_directory_symlink(kept, saved / ".linked.moved");
    const std::set<std::string> theirs{".Photos.copying", ".backup.moved", ".2025-01-31.deleting",
                                       "." + kName + "-x.moved", "." + kName + "-.deleting"};
    for (const auto& name : theirs)
        writeText(saved / name / "theirs.txt", "theirs");

    makeActions().removeMoveLeftovers();

    EXPECT_EQ(files(working),
              (std::set<std::string>{kName, kName + "/session.json", ".notes", ".notes/a.txt"}));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(saved)) {
        left.insert(entry.path().filename().string());
        if (theirs.contains(entry.path().filename().string())) {
            EXPECT_TRUE(fs::exists(entry.path() / "theirs.txt")) << entry.path();
        }
    }
    std::set<std::string> expected{".other.copying", ".linked.moved"};
    expected.insert(theirs.begin(), theirs.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(releases, 1);
}

// A deletion cut short by the process's end (here after "session.json" went, the chunks still
// there) leaves no partial session under the session's name, which the list would show again as a
// damaged one to recover; what it left goes at the next start.
TEST_F(SessionFolderMoveTest, ADeletionCutShortByTheProcessEndLeavesNoPartialSession) {
    const auto dir = sessionWithMedia();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        makeActions({{},
                     [](const fs::path& folder) {
                         fs::remove(folder / "session.json");
                         ::raise(SIGKILL);
                     }})
            .deleteSession(dir);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the deletion was not cut short";

    EXPECT_FALSE(fs::exists(dir));
    makeActions().removeMoveLeftovers();
    EXPECT_TRUE(files(working).empty());
}

// A folder that turns up at the destination after its name was chosen (another close, a sync
// client) is someone else's: the move neither merges into it nor removes it when giving up.
TEST_F(SessionFolderMoveTest, AFolderAppearingAtTheDestinationIsLeftAlone) {
    for (const bool acrossFileSystems : {false, true}) {
        SCOPED_TRACE(acrossFileSystems);
        const auto dir = sessionWithMedia();
        const auto before = files(dir);
        const auto other = writeSession(saved / kName);
        writeText(other / "summary.md", "theirs");
        const auto theirs = files(other);
        auto actions = acrossFileSystems ? makeActions(crossDevice()) : makeActions();

        EXPECT_THROW(actions.moveDirectory(dir, other), fs::filesystem_error);

        EXPECT_EQ(files(dir), before);
        EXPECT_EQ(files(other), theirs);
        fs::remove_all(dir);
        fs::remove_all(other);
    }
}

} // namespace
} // namespace velnote
