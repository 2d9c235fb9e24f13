// A symbolic link swapped in while a session is worked on: whatever entry a thread keeps replacing
// by a link to a witness folder (the session folder itself, a sub-folder, a file that is read,
// written, archived or deleted), the witness stays exactly as it was.

#include "audio/support/WavFixtures.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/fs/Files.h"
#include "platform/logging/Logger.h"
#include "processing/queue/SessionRetryFiles.h"
#include "processing/transcription/SessionTranscriptionPipeline.h"
#include "session/folder/SessionLock.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/folder/SummaryVersionStore.h"
#include "session/settings/HallucinationFilterStore.h"
#include "session/support/FakeSecretStore.h"
#include "support/LinkRace.h"
#include "support/OneLineBackend.h"
#include "support/SessionFolderFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using testing::writeSession;
using testing::writeText;

// Races per operation, spread over its entries.
constexpr int kRounds = 200;

// What a session holds before each round: the witness holds the same names.
void fillSession(const fs::path& dir) {
    writeSession(dir);
    fs::create_directories(dir / "audio");
    testing::WavFixtures::writeTone(dir / "audio/mic_0000.wav", 160);
    testing::WavFixtures::writeTone(dir / "audio/sys_0000.wav", 160);
    testing::WavFixtures::writeTone(dir / "audio/mix_m1.0_s1.0_0001.wav", 160);
    writeText(dir / "transcript.txt", "[00:00:00] earlier\n");
    writeText(dir / "transcript.raw.txt", "earlier\n");
    fs::create_directories(dir / "transcript_versions");
    writeText(dir / "summary.md", "# Earlier\n");
    writeText(dir / "summary_config.json", "{}");
    fs::create_directories(dir / "summary_versions");
    writeText(dir / "intermediate/001_L.txt", "note");
}

class SessionFolderRacesTest : public ::testing::Test {
  public:
    SessionFolderRacesTest() {
        HallucinationFilterStore::saveEntries({}, settings_);
        fillSession(outside_);
        fillSession(template_);
        writeText(SessionLock::fileIn(outside_),
                  R"({"acquiredAt":"2024-01-01T00:00:00Z","pid":1,"step":"x"})");
    }

    void transcribe() {
        const TranscriptionRequest request{.sessionDir = session_, .model = "small", .language = "ja"};
        pipeline_.runPipeline(session_, request, {}).get();
    }
    const fs::path& session() const { return session_; }
    const platform::Clock& clock() const { return clock_; }

  protected:
    testing::TempDir temp_{testing::raceFolderParent()};
    fs::path session_ = temp_ / "2025-01-31T09-15-00Z";
    fs::path outside_ = temp_ / "outside";
    fs::path template_ = temp_ / "template";
    platform::SettingsStore settings_{temp_ / "settings.json"};
    platform::ManualClock clock_;
    SessionTranscriptionPipeline pipeline_{
        {.local = [] { return std::make_shared<testing::OneLineBackend>(); }, .remote = {}},
        KeychainHelper(std::make_shared<testing::FakeSecretStore>()),
        settings_};
};

// One operation on a session and the entries a thread swaps while it runs.
struct RaceCase {
    const char* name;
    std::vector<std::string> entries; // "" is the session folder itself
    void (*run)(SessionFolderRacesTest& test);
};

class SessionFolderRaceTableTest : public SessionFolderRacesTest,
                                   public ::testing::WithParamInterface<RaceCase> {};

const RaceCase kRaceCases[] = {
    {"transcription",
     {"", "audio", "audio/mic_0000.wav", "audio/sys_0000.wav", "audio/mix_m1.0_s1.0_0000.wav",
      "audio/mix_m1.0_s1.0_0001.wav", "transcript.txt", "transcript.raw.txt", "transcript_versions"},
     [](SessionFolderRacesTest& test) { test.transcribe(); }},
    {"summary_archive",
     {"", "summary.md", "summary_config.json", "summary_versions"},
     [](SessionFolderRacesTest& test) {
         SummaryVersionStore::archiveCurrent(test.session(), test.clock());
         SummaryVersionStore::saveRunConfig({.provider = "p"}, test.session());
     }},
    {"lock",
     {"", "session.lock"},
     [](SessionFolderRacesTest& test) {
         if (SessionLock::acquire(test.session(), "transcription", test.clock()))
             SessionLock::release(test.session());
     }},
    {"metadata_update",
     {"", "session.json"},
     [](SessionFolderRacesTest& test) {
         SessionMetadataStore::update(test.session(), [](SessionMetadata& m) { m.manuallyStopped = true; });
     }},
    {"retry_removes_intermediate",
     {"", "intermediate", "intermediate/001_L.txt"},
     [](SessionFolderRacesTest& test) {
         SessionRetryFiles::prepareSummaryRetry(test.session(), test.clock());
     }},
};

TEST_P(SessionFolderRaceTableTest, ALinkSwappedInMidOperationReachesNothingOutside) {
    const RaceCase& c = GetParam();
    platform::LogCapture quiet; // the refusals and failures each round logs
    const auto before = testing::folderContents(outside_);
    for (int round = 0; round < kRounds; ++round) {
        fs::remove_all(session_);
        fs::remove_all(session_.string() + ".aside");
        fs::copy(template_, session_, fs::copy_options::recursive);
        const std::string& entry = c.entries[static_cast<std::size_t>(round) % c.entries.size()];
        testing::LinkSwapper swapper(entry.empty() ? session_ : session_ / entry,
                                     entry.empty() ? outside_ : outside_ / entry);
        try {
            c.run(*this);
        } catch (const std::exception&) {
            // Refused or failed: either is fine, as long as nothing outside changed.
        }
    }
    EXPECT_EQ(testing::folderContents(outside_), before);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, SessionFolderRaceTableTest, ::testing::ValuesIn(kRaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A transcription takes long; the session folder replaced by a link meanwhile fails the run with
// the link error, and the transcript goes neither where the link leads nor anywhere else.
TEST_F(SessionFolderRacesTest, ASessionFolderSwappedForALinkMidTranscriptionIsNoticed) {
    fillSession(session_);
    const auto before = testing::folderContents(outside_);
    SessionTranscriptionPipeline pipeline(
        {.local =
             [&] {
                 struct SwappingBackend final : SpeechProcessingPipeline {
                     fs::path session, outside;
                     std::vector<SpeechSegment> process(const AudioSourceTrack&,
                                                        const SpeechProcessingConfig&, const TextSanitizer&,
                                                        std::stop_token) override {
                         fs::rename(session, session.string() + ".aside");
                         fs::create_directory_symlink(outside, session);
                         return {{"hello", 0.0, 1.0, std::nullopt, std::nullopt}};
                     }
                     std::optional<std::string> diarizationFailure() const override { return std::nullopt; }
                 };
                 auto backend = std::make_shared<SwappingBackend>();
                 backend->session = session_;
                 backend->outside = outside_;
                 return backend;
             },
         .remote = {}},
        KeychainHelper(std::make_shared<testing::FakeSecretStore>()), settings_);
    const TranscriptionRequest request{.sessionDir = session_, .model = "small", .language = "ja"};
    EXPECT_THROW(pipeline.runPipeline(session_, request, {}).get(), platform::SymbolicLinkError);
    EXPECT_EQ(testing::folderContents(outside_), before);
    EXPECT_EQ(platform::readFile(session_.string() + ".aside/transcript.txt"), "[00:00:00] earlier\n");
}

} // namespace
} // namespace velnote
