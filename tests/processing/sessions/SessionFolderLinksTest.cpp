// A session is its folder: a symbolic link planted in or as a session folder is refused with the
// application's error by every path that would read, write, move or delete through it, and the
// folder it points to is left exactly as it was.

#include "audio/support/WavFixtures.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/fs/Files.h"
#include "platform/logging/Logger.h"
#include "processing/queue/SessionRetryFiles.h"
#include "processing/sessions/SessionFolderActions.h"
#include "processing/sessions/SessionSnapshotBuilder.h"
#include "processing/transcription/SessionTranscriptionPipeline.h"
#include "session/folder/SessionLock.h"
#include "session/folder/SummaryVersionStore.h"
#include "session/folder/TranscriptVersionStore.h"
#include "session/settings/HallucinationFilterStore.h"
#include "session/support/FakeSecretStore.h"
#include "support/LinkRace.h"
#include "support/OneLineBackend.h"
#include "support/SessionFolderFixture.h"
#include "support/TempDir.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::kName;
using testing::writeSession;
using testing::writeText;

const std::string kRefused = "a symbolic link, not followed";

class SessionFolderLinksTest : public ::testing::Test {
  protected:
    SessionFolderLinksTest() {
        HallucinationFilterStore::saveEntries({}, settings_);
        // The witness: a folder outside every session, holding what a session would.
        writeSession(outside_);
        fs::create_directories(outside_ / "audio");
        testing::WavFixtures::writeTone(outside_ / "audio/mic_0000.wav");
        testing::WavFixtures::writeTone(outside_ / "audio/sys_0000.wav");
        writeText(outside_ / "summary.md", "# Not this session's\n");
        fs::permissions(outside_ / "summary.md", fs::perms(0644));
        fs::create_directories(outside_ / "summary_versions");
        writeText(outside_ / "transcript.txt", "[00:00:00] not this session's\n");
        fs::create_directories(outside_ / "transcript_versions");
        writeText(outside_ / "intermediate/notes.md", "notes");
        writeText(SessionLock::fileIn(outside_),
                  R"({"acquiredAt":"2024-01-01T00:00:00Z","pid":1,"step":"start"})");
    }

    // A real session folder in the working folder.
    fs::path session() const {
        const fs::path dir = writeSession(working_ / kName);
        writeText(dir / "summary.md", "# Ours\n");
        return dir;
    }
    // The session folder itself a link, in the working folder, to the witness.
    fs::path linkedSession() const {
        fs::create_directories(working_);
        fs::create_directory_symlink(outside_, working_ / kName);
        return working_ / kName;
    }

    std::string transcribe(const fs::path& dir) {
        SessionTranscriptionPipeline pipeline(
            {.local = [] { return std::make_shared<testing::OneLineBackend>(); }, .remote = {}},
            KeychainHelper(std::make_shared<testing::FakeSecretStore>()), settings_);
        const TranscriptionRequest request{.sessionDir = dir, .model = "small", .language = "ja"};
        try {
            pipeline.runPipeline(dir, request, {}).get();
        } catch (const platform::SymbolicLinkError& e) {
            return e.what();
        }
        return "transcribed";
    }

    SessionFolderActions actions() {
        SessionQueueAccess queue{.isRunning = [](const fs::path&) { return false; },
                                 .removePending = [](const fs::path&) {},
                                 .pushSnapshots = [](SnapshotPush) {}};
        return SessionFolderActions(std::move(queue),
                                    {.workingDir = [this] { return working_; },
                                     .userDirResolver = [this] { return ResolvedDirectory{.url = saved_}; },
                                     .clock = &clock_,
                                     .fileOperations = {}});
    }

    template <class Action> static std::string refusal(Action action) {
        try {
            action();
        } catch (const platform::SymbolicLinkError& e) {
            return e.what();
        }
        return "not refused";
    }

    testing::TempDir temp_;
    fs::path outside_ = temp_ / "outside";
    fs::path working_ = temp_ / "WorkingSessions";
    fs::path saved_ = temp_ / "Sessions";
    platform::SettingsStore settings_{temp_ / "settings.json"};
    platform::ManualClock clock_;
    platform::SerialExecutor reads_;
};

TEST_F(SessionFolderLinksTest, APlantedLinkIsRefusedAndWhatItPointsToStaysAsItWas) {
    struct Case {
        const char* name;
        // Plants the link, runs what would go through it and gives the error it met.
        std::function<std::string()> run;
    };
    const Case cases[] = {
        {"audio folder: transcribed, mixed into and cleaned up",
         [&] {
             const fs::path dir = session();
             fs::create_directory_symlink(outside_ / "audio", dir / "audio");
             return transcribe(dir);
         }},
        {"one chunk of the audio folder",
         [&] {
             const fs::path dir = session();
             fs::create_directories(dir / "audio");
             testing::WavFixtures::writeTone(dir / "audio/sys_0000.wav");
             fs::create_symlink(outside_ / "audio/mic_0000.wav", dir / "audio/mic_0000.wav");
             return transcribe(dir);
         }},
        {"session folder in the working folder: listed, closed and deleted",
         [&] {
             const fs::path link = linkedSession();
             SessionSnapshotBuilder builder(
                 {.workingDir = [this] { return working_; },
                  .userDirResolver = [this] { return ResolvedDirectory{.url = saved_}; },
                  .readExecutor = &reads_});
             const auto list = builder.snapshotAll({}, {});
             EXPECT_EQ(list.size(), 1u);
             const SessionStatusSnapshot& shown = list.at(0);
             EXPECT_EQ(shown.id, fs::canonical(working_) / kName) << "the link, not where it leads";
             actions().closeSession(shown.id, SessionMedia::remove);
             EXPECT_FALSE(actions().deleteSession(shown.id));
             EXPECT_TRUE(platform::isSymbolicLink(link));
             EXPECT_THAT(refusal([&] { actions().openSavedSession(shown.id); }), HasSubstr(kRefused));
             return shown.damage.value_or("not damaged");
         }},
        {"session folder: its lock cleared and its retry's leftovers removed",
         [&] {
             const fs::path link = linkedSession();
             platform::LogCapture logs;
             SessionRetryFiles::prepareSummaryRetry(link, clock_);
             EXPECT_TRUE(logs.contains(kRefused));
             return refusal([&] { SessionLock::clearStale(link, clock_); });
         }},
        {"summary_versions: the old summary archived",
         [&] {
             const fs::path dir = session();
             fs::create_directory_symlink(outside_ / "summary_versions", dir / "summary_versions");
             return refusal([&] { SummaryVersionStore::archiveCurrent(dir, clock_); });
         }},
        {"summary.md: copied into the archive",
         [&] {
             const fs::path dir = session();
             fs::remove(dir / "summary.md");
             fs::create_symlink(outside_ / "summary.md", dir / "summary.md");
             const std::string error = refusal([&] { SummaryVersionStore::archiveCurrent(dir, clock_); });
             EXPECT_FALSE(fs::exists(dir / "summary_versions")) << "nothing of the outside file kept";
             return error;
         }},
        {"transcript_versions: the earlier transcript archived",
         [&] {
             const fs::path dir = session();
             writeText(dir / "transcript.txt", "[00:00:00] earlier\n");
             fs::create_directory_symlink(outside_ / "transcript_versions", dir / "transcript_versions");
             return refusal([&] { TranscriptVersionStore::archiveCurrent(dir, "[00:00:00] new\n", clock_); });
         }},
        {"transcript.txt: copied into the archive",
         [&] {
             const fs::path dir = session();
             fs::create_symlink(outside_ / "transcript.txt", dir / "transcript.txt");
             const std::string error =
                 refusal([&] { TranscriptVersionStore::archiveCurrent(dir, "[00:00:00] new\n", clock_); });
             EXPECT_FALSE(fs::exists(dir / "transcript_versions")) << "nothing of the outside file kept";
             return error;
         }},
        {"session.json: read and rewritten",
         [&] {
             const fs::path dir = session();
             fs::remove(SessionMetadataStore::fileIn(dir));
             fs::create_symlink(SessionMetadataStore::fileIn(outside_), SessionMetadataStore::fileIn(dir));
             return refusal([&] {
                 SessionMetadataStore::update(dir, [](SessionMetadata& m) { m.manuallyStopped = true; });
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(working_);
        const auto before = testing::folderContents(outside_);
        EXPECT_THAT(c.run(), HasSubstr(kRefused));
        EXPECT_EQ(testing::folderContents(outside_), before);
    }
}

// The archive of a summary of the session's own is a new file only its owner may read, whatever
// mode the summary had.
TEST_F(SessionFolderLinksTest, ArchivedSummaryIsPrivate) {
    const fs::path dir = session();
    fs::permissions(dir / "summary.md", fs::perms(0644));
    SummaryVersionStore::archiveCurrent(dir, clock_);
    const auto versions = SummaryVersionStore::allVersions(dir);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(platform::readFile(versions[1].url), "# Ours\n");
    EXPECT_EQ(fs::status(versions[1].url).permissions(), fs::perms(0600));
}

} // namespace
} // namespace velnote
