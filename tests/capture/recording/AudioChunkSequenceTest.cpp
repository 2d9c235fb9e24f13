#include "capture/recording/AudioChunkSequence.h"

#include "audio/support/WavFixtures.h"
#include "platform/fs/Files.h"
#include "platform/logging/Logger.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

// The names of the files this process has synced to disk, and the error the next syncs fail with
// (0: none).
static std::vector<std::string> syncedFiles;
static int syncFailure = 0;

static int syncedThrough(long call, int fd) {
    std::error_code ignored;
    syncedFiles.push_back(
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored).filename().string());
    if (syncFailure != 0) {
        errno = syncFailure;
        return -1;
    }
    return static_cast<int>(::syscall(call, fd));
}

// Every sync of the test program passes through here on its way to the system.
extern "C" int fsync(int fd) {
    return syncedThrough(SYS_fsync, fd);
}
extern "C" int fdatasync(int fd) {
    return syncedThrough(SYS_fdatasync, fd);
}

namespace velnote {
namespace {
namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::WavFixtures;

class AudioChunkSequenceTest : public ::testing::Test {
  protected:
    std::unique_ptr<AudioChunkSequence> sequence(std::uint32_t chunkFrames, std::int64_t first = 0) {
        auto chunks = std::make_unique<AudioChunkSequence>(
            dir_.path(), CaptureChannel::microphone, first,
            AudioChunkSequence::Options{.chunkFrames = chunkFrames},
            [this](const std::string& message) { alerts_.push_back(message); },
            [this](const fs::path& chunk, std::int64_t number) {
                kept_.push_back({chunk.filename().string(), number});
            });
        chunks->setNotice([this](const std::string& message) { notices_.push_back(message); });
        return chunks;
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const fs::path& entry : platform::listDirectory(dir_ / "audio"))
            names.push_back(entry.filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    WavFixtures::Contents read(const std::string& name) const {
        return WavFixtures::read(dir_ / "audio" / name);
    }

    static std::vector<float> steady(std::size_t frames, float value) {
        return std::vector<float>(frames, value);
    }

    testing::TempDir dir_;
    std::vector<std::string> alerts_;
    std::vector<std::string> notices_;
    std::vector<std::pair<std::string, std::int64_t>> kept_;
};

TEST_F(AudioChunkSequenceTest, TwentyFiveSecondsMakeTwoFullChunksAndAShortOne) {
    auto chunks = sequence(160000);
    // 4096 frames at 48 kHz become 1365 at 16 kHz.
    std::size_t left = 25 * 16000;
    while (left > 0) {
        const std::size_t n = std::min<std::size_t>(1365, left);
        chunks->write(steady(n, 0.25f), false);
        left -= n;
    }
    EXPECT_EQ(kept_.size(), 2u); // the third is still open
    chunks->close();

    ASSERT_EQ(files(), (std::vector<std::string>{"mic_0000.wav", "mic_0001.wav", "mic_0002.wav"}));
    // The buffer that crosses ten seconds goes on in the next chunk.
    const sf_count_t frames[] = {160000, 160000, 80000};
    for (int i = 0; i < 3; ++i) {
        const auto wav = read(files()[i]);
        EXPECT_EQ(wav.info.frames, frames[i]) << i;
        EXPECT_EQ(wav.info.samplerate, 16000);
        EXPECT_EQ(wav.info.channels, 1);
        EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        EXPECT_NEAR(wav.samples[100], 8192, 1);
    }
    std::ifstream raw(dir_ / "audio" / "mic_0000.wav", std::ios::binary);
    std::string header(12, '\0');
    raw.read(header.data(), 12);
    EXPECT_EQ(header.substr(0, 4), "RIFF"); // little-endian ("RIFX" is big-endian)
    EXPECT_EQ(header.substr(8, 4), "WAVE");
    EXPECT_EQ(kept_, (std::vector<std::pair<std::string, std::int64_t>>{
                         {"mic_0000.wav", 0}, {"mic_0001.wav", 1}, {"mic_0002.wav", 2}}));
}

TEST_F(AudioChunkSequenceTest, QuietChunkIsDeletedAndItsNumberSkipped) {
    auto chunks = sequence(1000);
    chunks->write(steady(1000, 0.3f), false);   // 0: loud
    chunks->write(steady(500, 0.0079f), false); // 1: its loudest buffer just below 0.008
    chunks->write(steady(500, 0.0f), false);
    chunks->write(steady(500, 0.0f), false); // 2: one buffer at 0.008 among silence
    chunks->write(steady(500, 0.008f), false);
    chunks->write(steady(1000, 0.0f), false); // 3: silent
    chunks->write(steady(10, 0.5f), false);   // 4: still open at close
    chunks->close();

    EXPECT_EQ(files(), (std::vector<std::string>{"mic_0000.wav", "mic_0002.wav", "mic_0004.wav"}));
    EXPECT_EQ(kept_.size(), 3u);
    EXPECT_EQ(kept_[1].second, 2);
    EXPECT_EQ(chunks->nextNumber(), 5);
}

TEST_F(AudioChunkSequenceTest, MutedAudioIsWrittenAsSilenceAndDoesNotKeepAChunk) {
    auto chunks = sequence(1000);
    chunks->write(steady(500, 0.5f), true); // 0: muted throughout
    chunks->write(steady(500, 0.5f), true);
    chunks->write(steady(500, 0.5f), false); // 1: loud, then muted
    chunks->write(steady(400, 0.5f), true);
    chunks->close();

    EXPECT_EQ(files(), (std::vector<std::string>{"mic_0001.wav"}));
    const auto wav = read("mic_0001.wav");
    EXPECT_NEAR(wav.samples[499], 16384, 1);
    EXPECT_EQ(wav.samples[500], 0);
}

TEST_F(AudioChunkSequenceTest, RecordingsArePrivateWhateverTheUmask) {
    const mode_t previous = ::umask(0);
    auto chunks = sequence(1000);
    chunks->write(steady(500, 0.5f), false);
    chunks->close();
    ::umask(previous);
    EXPECT_EQ(fs::status(dir_ / "audio").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir_ / "audio" / "mic_0000.wav").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AudioChunkSequenceTest, ClosingRightAfterARolloverLeavesTheEmptyNextChunk) {
    auto chunks = sequence(1000);
    chunks->write(steady(1000, 0.5f), false);
    chunks->close();
    EXPECT_EQ(files(), (std::vector<std::string>{"mic_0000.wav", "mic_0001.wav"}));
    EXPECT_EQ(read("mic_0001.wav").info.frames, 0);
    EXPECT_EQ(kept_.size(), 1u);
}

TEST_F(AudioChunkSequenceTest, NumbersGoOnAfterChunksAlreadyInTheFolderAndWritersNeverShare) {
    fs::create_directories(dir_ / "audio");
    WavFixtures::writeConstant(dir_ / "audio" / "mic_0000.wav", 10, 111);
    WavFixtures::writeConstant(dir_ / "audio" / "mic_0002.wav", 10, 222);
    WavFixtures::writeConstant(dir_ / "audio" / "sys_0007.wav", 10, 333); // another channel
    // A number with no successor in 64 bits: no chunk this sequence made, and nothing to go on from.
    WavFixtures::writeConstant(dir_ / "audio" / "mic_9223372036854775807.wav", 10, 444);

    auto first = sequence(1000);
    auto second = sequence(1000);
    first->write(steady(10, 0.5f), false);
    second->write(steady(10, 0.5f), false);
    first->close();
    second->close();

    EXPECT_EQ(files(),
              (std::vector<std::string>{"mic_0000.wav", "mic_0002.wav", "mic_0003.wav", "mic_0004.wav",
                                        "mic_9223372036854775807.wav", "sys_0007.wav"}));
    EXPECT_EQ(read("mic_0000.wav").samples[0], 111);
    EXPECT_EQ(read("mic_0002.wav").samples[0], 222);
    EXPECT_EQ(read("mic_0003.wav").info.frames, 10);
    EXPECT_EQ(read("mic_0004.wav").info.frames, 10);
}

// Each episode of failures is logged once, however many writes meet it.
std::size_t logged(const platform::LogCapture& logs, std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(
        logs.records(), [&](const auto& record) { return record.message.find(text) != std::string::npos; }));
}

TEST_F(AudioChunkSequenceTest, FailedCreationAlertsOncePerEpisodeAndKeepsTheLostTimeAsSilence) {
    platform::LogCapture logs;
    { std::ofstream blocker(dir_ / "audio"); } // a file where the folder should be
    auto chunks = sequence(1000);
    for (int i = 0; i < 3; ++i)
        chunks->write(steady(10, 0.5f), false);
    EXPECT_EQ(alerts_,
              (std::vector<std::string>{
                  "Failed to create microphone audio file. Please check your disk space or folder write "
                  "permissions."}));
    EXPECT_FALSE(chunks->currentChunk());

    EXPECT_TRUE(notices_.empty());
    EXPECT_EQ(logged(logs, "[MicCapture] failed to create audio file"), 1u);
    EXPECT_EQ(logged(logs, "[MicCapture] failed to create audio directory"), 1u);
    fs::remove(dir_ / "audio");
    chunks->write(steady(10, 0.5f), false);
    EXPECT_EQ(notices_.size(), 1u);
    ASSERT_TRUE(chunks->currentChunk());
    // The three lost buffers are time on the track, not three chunk numbers.
    EXPECT_EQ(chunks->currentChunk()->filename(), "mic_0000.wav");
    chunks->close();
    const auto first = read("mic_0000.wav");
    ASSERT_EQ(first.samples.size(), 40u);
    EXPECT_EQ(first.samples[29], 0);
    EXPECT_NEAR(first.samples[30], 16384, 1);

    fs::remove_all(dir_ / "audio");
    { std::ofstream blocker(dir_ / "audio"); }
    chunks->write(steady(10, 0.5f), false);
    chunks->write(steady(10, 0.5f), false);
    EXPECT_EQ(alerts_.size(), 2u); // a new episode
    EXPECT_EQ(logged(logs, "[MicCapture] failed to create audio file"), 2u);
}

// A session folder moved or deleted during the recording: what was recorded stays where it went,
// the chunks after it go to the folder made again under its name, and the user is told once.
TEST_F(AudioChunkSequenceTest, ASessionFolderMovedAwayIsToldOnceAndTheRecordingGoesOn) {
    const fs::path moved = dir_.path().string() + "-moved";
    auto chunks = sequence(1000);
    chunks->write(steady(1000, 0.5f), false);
    fs::rename(dir_.path(), moved);
    for (int i = 0; i < 2; ++i)
        chunks->write(steady(1000, 0.5f), false);
    chunks->close();
    EXPECT_EQ(alerts_, (std::vector<std::string>{
                           "The session folder was moved or deleted during the recording. The microphone "
                           "audio from now on is saved in a new folder under its old name."}));
    EXPECT_EQ(WavFixtures::read(moved / "audio" / "mic_0000.wav").samples.size(), 1000u);
    EXPECT_EQ(WavFixtures::read(moved / "audio" / "mic_0001.wav").samples.size(), 1000u);
    EXPECT_EQ(files(), (std::vector<std::string>{"mic_0002.wav", "mic_0003.wav"})); // the last one open
    fs::remove_all(moved);
}

// The chunk open when the folder went went with it: it is judged there, not under the old path.
TEST_F(AudioChunkSequenceTest, ASilentChunkOpenWhenTheFolderMovedIsDeletedWhereItWent) {
    const fs::path moved = dir_.path().string() + "-moved";
    auto chunks = sequence(1000);
    chunks->write(steady(500, 0.0f), false);
    fs::rename(dir_.path(), moved);
    chunks->write(steady(500, 0.0f), false);
    chunks->write(steady(10, 0.5f), false);
    chunks->close();
    EXPECT_FALSE(fs::exists(moved / "audio" / "mic_0000.wav"));
    EXPECT_EQ(files(), (std::vector<std::string>{"mic_0001.wav"}));
    fs::remove_all(moved);
}

// A link put in the session folder's place leads elsewhere (here into another session): no chunk
// goes through it, nor is numbered after what is there; the time is kept as for any folder that
// cannot be written, until the link goes.
TEST_F(AudioChunkSequenceTest, ALinkInTheSessionFolderPlaceIsNotWrittenThrough) {
    const fs::path moved = dir_.path().string() + "-moved";
    const fs::path other = dir_.path().string() + "-other";
    fs::create_directories(other / "audio");
    WavFixtures::writeConstant(other / "audio" / "mic_0500.wav", 10, 111);
    auto chunks = sequence(1000);
    chunks->write(steady(1000, 0.5f), false);
    fs::rename(dir_.path(), moved);
    fs::create_directory_symlink(other, dir_.path());
    chunks->write(steady(1000, 0.5f), false); // fills the chunk open in the moved folder
    chunks->write(steady(500, 0.5f), false);
    EXPECT_EQ(platform::listDirectory(other / "audio").size(), 1u);
    EXPECT_EQ(alerts_, (std::vector<std::string>{"Failed to create microphone audio file. Please check your "
                                                 "disk space or folder write permissions."}));
    EXPECT_FALSE(chunks->currentChunk());

    fs::remove(dir_.path());
    chunks->write(steady(500, 0.5f), false);
    chunks->close();
    EXPECT_EQ(platform::listDirectory(other / "audio").size(), 1u);
    // Numbered after this recording's chunks, not the other folder's.
    EXPECT_EQ(files(), (std::vector<std::string>{"mic_0002.wav", "mic_0003.wav"})); // the last one empty
    const auto wav = read("mic_0002.wav");
    ASSERT_EQ(wav.samples.size(), 1000u);
    EXPECT_EQ(wav.samples[499], 0); // the buffer lost meanwhile, at its time
    EXPECT_NEAR(wav.samples[500], 16384, 1);
    fs::remove_all(moved);
    fs::remove_all(other);
}

// A chunk told done is on disk: a crash or power failure afterwards must not take it (a silent one,
// deleted at once, is not worth the sync). A sync that fails is a failed save like any other.
TEST_F(AudioChunkSequenceTest, AChunkIsSyncedWhenDoneAndAFailedSyncIsAFailedSave) {
    platform::LogCapture logs;
    auto chunks = sequence(1000);
    syncedFiles.clear();
    chunks->write(steady(1000, 0.0f), false);
    chunks->write(steady(1000, 0.5f), false);
    EXPECT_EQ(syncedFiles, (std::vector<std::string>{"mic_0001.wav"}));
    EXPECT_EQ(kept_.size(), 1u);
    EXPECT_TRUE(alerts_.empty());

    syncFailure = EIO;
    chunks->write(steady(1000, 0.5f), false);
    syncFailure = 0;
    EXPECT_EQ(alerts_, (std::vector<std::string>{
                           "Failed to save microphone audio. Please check your disk space or folder write "
                           "permissions."}));
    EXPECT_EQ(logged(logs, "[MicCapture] write error"), 1u);
    EXPECT_EQ(logged(logs, std::system_category().message(EIO)), 1u);
}

// A buffer that never reached the chunk does not keep it: the chunk holds only silence.
TEST_F(AudioChunkSequenceTest, AudioThatCouldNotBeWrittenDoesNotKeepItsChunk) {
    auto chunks = sequence(1000000);
    chunks->write(steady(1000, 0.0f), false);
    FileSizeLimit limit;
    limit.set(fs::file_size(*chunks->currentChunk()));
    chunks->write(steady(1000, 0.5f), false);
    limit.lift();
    ASSERT_EQ(alerts_.size(), 1u);
    chunks->close();
    EXPECT_TRUE(kept_.empty());
    EXPECT_TRUE(files().empty());
}

TEST_F(AudioChunkSequenceTest, FailedWritesAlertOncePerEpisode) {
    platform::LogCapture logs;
    auto chunks = sequence(1000000);
    chunks->write(steady(1000, 0.5f), false);
    ASSERT_TRUE(alerts_.empty());
    const auto size = fs::file_size(*chunks->currentChunk());

    FileSizeLimit limit;
    limit.set(size + 100);
    for (int i = 0; i < 4; ++i)
        chunks->write(steady(1000, 0.5f), false);
    EXPECT_EQ(alerts_, (std::vector<std::string>{
                           "Failed to save microphone audio. Please check your disk space or folder write "
                           "permissions."}));
    EXPECT_TRUE(notices_.empty());
    EXPECT_EQ(logged(logs, "[MicCapture] write error"), 1u);
    limit.lift();
    chunks->write(steady(1000, 0.5f), false);
    EXPECT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(notices_, (std::vector<std::string>{"Microphone audio is being saved again."}));
    EXPECT_EQ(logged(logs, "mic_ chunks are saved again"), 1u);
    limit.set(fs::file_size(*chunks->currentChunk()) + 100);
    chunks->write(steady(1000, 0.5f), false);
    chunks->write(steady(1000, 0.5f), false);
    EXPECT_EQ(alerts_.size(), 2u);
    EXPECT_EQ(logged(logs, "[MicCapture] write error"), 2u);
    limit.lift();
    chunks->close();
    // What could be written is there, under a valid header, and what could not is silence.
    const auto wav = read("mic_0000.wav");
    ASSERT_GE(wav.info.frames, 6000);
    EXPECT_EQ(wav.samples[3000], 0);
    EXPECT_NEAR(wav.samples[5999], 16384, 1); // the buffer after the first episode, at its time
}

// Where the audio after a gap lands: every row writes `before` frames, leaves a gap, writes a
// short burst, and names the chunks on disk and the burst's place in its chunk.
TEST_F(AudioChunkSequenceTest, AudioAfterAGapKeepsItsPlaceOnTheTrack) {
    struct Case {
        std::size_t before;
        std::uint64_t gap;
        std::vector<std::string> files;
        std::size_t burstAt; // frame of the burst in the last file
    };
    const Case cases[] = {
        {300, 200, {"mic_0000.wav"}, 500},                  // inside the open chunk
        {300, 700, {"mic_0000.wav", "mic_0001.wav"}, 0},    // up to the chunk's end
        {300, 3450, {"mic_0000.wav", "mic_0003.wav"}, 750}, // whole chunks get no file
        {1000, 2000, {"mic_0000.wav", "mic_0003.wav"}, 0},  // from a chunk edge
        {0, 2500, {"mic_0002.wav"}, 500},                   // before the first audio
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_ / "audio");
        auto chunks = sequence(1000);
        if (c.before > 0)
            chunks->write(steady(c.before, 0.5f), false);
        chunks->addGap(c.gap);
        EXPECT_EQ(chunks->position(), c.before + c.gap) << c.before << "+" << c.gap;
        chunks->write(steady(10, 0.25f), false);
        chunks->close();
        ASSERT_EQ(files(), c.files) << c.before << "+" << c.gap;
        const auto last = read(c.files.back());
        ASSERT_GT(last.samples.size(), c.burstAt) << c.before << "+" << c.gap;
        if (c.burstAt > 0) {
            EXPECT_EQ(last.samples[c.burstAt - 1], 0) << c.before << "+" << c.gap;
        }
        EXPECT_NEAR(last.samples[c.burstAt], 8192, 1) << c.before << "+" << c.gap;
    }
}

} // namespace
} // namespace velnote
