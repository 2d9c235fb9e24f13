#include "audio/AudioChunkMixer.h"

#include "audio/AudioChunkNames.h"
#include "audio/AudioFileError.h"
#include "audio/MixKernels.h"
#include "platform/logging/Logger.h"
#include "support/ExpectedMix.h"
#include "support/SyncedFiles.h"
#include "support/TempDir.h"
#include "support/ToneFiles.h"
#include "support/WavFixtures.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velnote {
namespace {
namespace fs = std::filesystem;
using testing::expectedMix;
using testing::WavFixtures;

std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> result;
    for (const auto& path : paths)
        result.push_back(path.filename().string());
    return result;
}

std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder))
        result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
}

TEST(AudioChunkMixerNamingTest, GainsAreClampedAndPrintedShortestWithAPoint) {
    const struct {
        double gain;
        const char* text;
    } cases[] = {{1.0, "1.0"},  {2.25, "2.25"}, {1.1, "1.1"},  {1.2, "1.2"},          {0.5, "0.5"},
                 {2.5, "2.5"},  {3.0, "3.0"},   {20.0, "3.0"}, {0.0, "0.5"},          {-1.0, "0.5"},
                 {0.49, "0.5"}, {NAN, "1.0"},   {1.7, "1.7"},  {1.000001, "1.000001"}};
    for (const auto& c : cases)
        EXPECT_EQ(AudioChunkMixer::gainText(AudioChunkMixer::clampedGain(c.gain)), c.text) << c.gain;

    EXPECT_EQ(AudioChunkMixer::mixedChunkName(1.0, 1.0, 3), "mix_m1.0_s1.0_0003.wav");
    EXPECT_EQ(AudioChunkMixer::mixedChunkName(20.0, 1.0, 0), "mix_m3.0_s1.0_0000.wav");
    EXPECT_EQ(AudioChunkMixer::mixedChunkName(0.0, 0.0, 7), "mix_m0.5_s0.5_0007.wav");
    EXPECT_EQ(AudioChunkMixer::mixedChunkName(1.0, 2.25, 12345), "mix_m1.0_s2.25_12345.wav");
}

TEST(AudioChunkMixerNamingTest, RunningNumberComesFromTheTextBeforeTheLastDot) {
    const struct {
        const char* name;
        std::optional<std::int64_t> number;
    } cases[] = {{"mic_0002.wav", 2},
                 {"mic_2.wav", 2},
                 {"mic_0004.flac", 4},
                 {"mic_10000.wav", 10000},
                 {"mic_notes.txt", {}},
                 {"mic_.wav", {}},
                 {"other_0001.wav", {}},
                 {"mic_0003", {}},
                 {"mic_1.5.wav", {}},
                 {"mic_+7.wav", 7},
                 {"mic_-2.wav", -2},
                 {"mic_+-2.wav", {}},
                 {"mic_99999999999999999999.wav", {}}};
    for (const auto& c : cases)
        EXPECT_EQ(AudioChunkNames::chunkNumber(c.name, "mic_"), c.number) << c.name;

    const auto map = AudioChunkMixer::chunkMap({"a/mic_0002.wav", "b/mic_2.wav", "mic_notes.txt"}, "mic_");
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at(2), fs::path("b/mic_2.wav")) << "the later file of one number wins";
}

TEST(AudioChunkMixerNamingTest, MixedChunkNamesParseIntoTheirGainSetAndNumber) {
    const auto parsed =
        AudioChunkMixer::parseMixedChunkName(AudioChunkMixer::mixedChunkName(1.0, 2.25, 12345));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->prefix, "mix_m1.0_s2.25_");
    EXPECT_EQ(parsed->number, 12345);
    EXPECT_EQ(AudioChunkMixer::parseMixedChunkName("mix_m1.0_s1.0_0003.WAV")->number, 3);
    const char* others[] = {"mix_temp_E621E1F8-C36C-495A-93FC-0C247A3E6E5F.wav",
                            "mix_m1.0_s1.0_0003.txt",
                            "mix_m1.0_s1.0_.wav",
                            "mix_m1.0_0003.wav",
                            "mix_m_s_0003.wav",
                            "mix_m.wav",
                            "mix_m0003.wav",
                            "mic_0003.wav"};
    for (const char* name : others)
        EXPECT_FALSE(AudioChunkMixer::parseMixedChunkName(name)) << name;
}

TEST(AudioChunkMixerSamplesTest, MixIsScaledByTheGainSumAndClipped) {
    const std::vector<float> mic(4, 1.0f), sys(2, 1.0f);
    EXPECT_EQ(AudioChunkMixer::mixSamples(mic, sys, 3.0f, 0.5f),
              (std::vector<float>{1.0f, 1.0f, 3.0f / 3.5f, 3.0f / 3.5f}))
        << "full scale on both sides stays at 1.0; the longer side alone after the shorter ends";
    EXPECT_EQ(AudioChunkMixer::mixSamples({-3.0f, 0.25f}, {}, 0.5f, 0.5f),
              (std::vector<float>{-1.0f, 0.125f}))
        << "gains summing to 1 divide by 1; beyond full scale is clipped";
    EXPECT_TRUE(AudioChunkMixer::mixSamples({}, {}, 1.0f, 1.0f).empty());
}

class AudioChunkMixerTest : public ::testing::Test {
  protected:
    fs::path audio() const { return dir_.path() / "audio"; }
    fs::path source(const std::string& name) const {
        fs::create_directories(audio());
        return audio() / name;
    }

    testing::TempDir dir_;
    AudioChunkMixer mixer_;
    platform::LogCapture log_;
};

TEST_F(AudioChunkMixerTest, NothingToMixCreatesNoFolder) {
    EXPECT_TRUE(mixer_.buildMixedChunks(dir_.path(), {}, {}, 1.0, 1.0).empty());
    EXPECT_TRUE(mixer_
                    .buildMixedChunks(dir_.path(), {"mic_notes.txt", "mic_.wav", "other_0001.wav"},
                                      {"sys_x.wav"}, 1.0, 1.0)
                    .empty());
    EXPECT_FALSE(fs::exists(audio()));
}

TEST_F(AudioChunkMixerTest, EveryNumberOfEitherStreamGetsOneMixedChunkInOrder) {
    WavFixtures::writeConstant(source("mic_0000.wav"), 1600, 10000);
    WavFixtures::writeConstant(source("mic_0001.wav"), 1600, 10000);
    WavFixtures::writeConstant(source("mic_0003.wav"), 1600, 10000);
    WavFixtures::writeConstant(source("sys_0001.wav"), 1200, 20000);
    WavFixtures::writeConstant(source("sys_0002.wav"), 1200, 20000);

    const auto mixed = mixer_.buildMixedChunks(
        dir_.path(), {audio() / "mic_0003.wav", audio() / "mic_0000.wav", audio() / "mic_0001.wav"},
        {audio() / "sys_0002.wav", audio() / "sys_0001.wav"}, 0.0, -1.0);
    EXPECT_EQ(names(mixed), (std::vector<std::string>{"mix_m0.5_s0.5_0000.wav", "mix_m0.5_s0.5_0001.wav",
                                                      "mix_m0.5_s0.5_0002.wav", "mix_m0.5_s0.5_0003.wav"}));
    EXPECT_EQ(mixed.front().parent_path(), audio());

    const auto first = WavFixtures::read(mixed[0]);
    EXPECT_EQ(first.info.samplerate, 16000);
    EXPECT_EQ(first.info.channels, 1);
    EXPECT_EQ(first.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(first.samples.size(), 1600u);
    EXPECT_NEAR(first.samples[0], 5000, 1) << "microphone alone, at its gain over the gain sum";

    const auto both = WavFixtures::read(mixed[1]);
    ASSERT_EQ(both.samples.size(), 1600u) << "the longer side sets the length";
    EXPECT_NEAR(both.samples[0], 15000, 1);
    EXPECT_NEAR(both.samples[1599], 5000, 1) << "past the shorter side only the longer one is heard";

    EXPECT_NEAR(WavFixtures::read(mixed[2]).samples[0], 10000, 1) << "system audio alone";
    EXPECT_EQ(folderNames(audio()).size(), 9u) << "the inputs stay and no temporary file is left";
}

TEST_F(AudioChunkMixerTest, MixedChunksAreReadableByTheUserAlone) {
    WavFixtures::writeConstant(source("mic_0000.wav"), 1600, 10000);
    const mode_t previous = ::umask(022); // the usual umask, which would leave a new file 0644
    const auto mixed = mixer_.buildMixedChunks(dir_.path(), {audio() / "mic_0000.wav"}, {}, 1.0, 1.0);
    ::umask(previous);
    ASSERT_EQ(mixed.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(mixed[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Long chunks are mixed a block at a time: the mix is the same on both sides of every block
// boundary and the longer side goes on alone to its end.
TEST_F(AudioChunkMixerTest, ChunksLongerThanABlockAreMixedWhole) {
    WavFixtures::writeConstant(source("mic_0000.wav"), 100000, 10000);
    WavFixtures::writeConstant(source("sys_0000.wav"), 70000, 20000);
    const auto mixed = mixer_.buildMixedChunks(dir_.path(), {audio() / "mic_0000.wav"},
                                               {audio() / "sys_0000.wav"}, 1.0, 1.0);
    ASSERT_EQ(mixed.size(), 1u);
    const auto samples = WavFixtures::read(mixed[0]).samples;
    ASSERT_EQ(samples.size(), 100000u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i] - (i < 70000 ? 15000 : 5000)) > 1)
            FAIL() << "sample " << i << " is " << samples[i];
    }
}

// Every 16-bit value against a scrambled one, over two whole blocks and a part block: each mixed
// sample is the straightforward computation's.
TEST_F(AudioChunkMixerTest, EverySixteenBitPairMixesToTheRoundedSum) {
    std::vector<short> mic(65536 + 7), sys(mic.size());
    for (std::size_t i = 0; i < mic.size(); ++i) {
        mic[i] = static_cast<short>(i);
        sys[i] = static_cast<short>(i * 40503u + 12345u);
    }
    WavFixtures::writePcm16(source("mic_0000.wav"), mic);
    WavFixtures::writePcm16(source("sys_0000.wav"), sys);
    for (const auto& [micGain, sysGain] : {std::pair{1.0, 1.0}, {0.7, 2.3}}) {
        const auto mixed = mixer_.buildMixedChunks(dir_.path(), {audio() / "mic_0000.wav"},
                                                   {audio() / "sys_0000.wav"}, micGain, sysGain);
        ASSERT_EQ(mixed.size(), 1u);
        const auto samples = WavFixtures::read(mixed[0]).samples;
        ASSERT_EQ(samples.size(), mic.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const short expected =
                expectedMix(mixing::pcm16Value(mic[i]), mixing::pcm16Value(sys[i]), micGain, sysGain);
            if (samples[i] != expected)
                FAIL() << "gains " << micGain << "/" << sysGain << ", sample " << i << ": " << mic[i] << " + "
                       << sys[i] << " gave " << samples[i] << ", not " << expected;
        }
    }
}

// Chunks in other formats are read as their first channel, floats kept finite (NaN as silence).
TEST_F(AudioChunkMixerTest, FloatAndMultiChannelChunksMixTheirFirstChannel) {
    const std::vector<float> floats = {0.25f, NAN, 1e30f, -1e30f, -0.5f, INFINITY};
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    {
        WavFixtures::File file(sf_open(source("mic_0000.wav").c_str(), SFM_WRITE, &info));
        ASSERT_TRUE(file);
        sf_writef_float(file.get(), floats.data(), static_cast<sf_count_t>(floats.size()));
    }
    const std::vector<short> stereo = {8000, -1, -20000, 2, 32767, 3, 123, 4};
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    {
        WavFixtures::File file(sf_open(source("sys_0000.wav").c_str(), SFM_WRITE, &info));
        ASSERT_TRUE(file);
        sf_writef_short(file.get(), stereo.data(), 4);
    }
    const auto mixed = mixer_.buildMixedChunks(dir_.path(), {audio() / "mic_0000.wav"},
                                               {audio() / "sys_0000.wav"}, 1.5, 1.0);
    ASSERT_EQ(mixed.size(), 1u);
    const std::vector<float> micRead = {0.25f, 0.0f, 1e30f, -1e30f, -0.5f, INFINITY};
    const std::vector<short> sysFirst = {8000, -20000, 32767, 123, 0, 0};
    std::vector<short> expected;
    for (std::size_t i = 0; i < micRead.size(); ++i)
        expected.push_back(expectedMix(micRead[i], mixing::pcm16Value(sysFirst[i]), 1.5, 1.0));
    EXPECT_EQ(WavFixtures::read(mixed[0]).samples, expected);
}

TEST_F(AudioChunkMixerTest, ClampedGainsNameAndScaleTheMixAndFullScaleClips) {
    WavFixtures::writeConstant(source("mic_0000.wav"), 100, 8000);
    WavFixtures::writeConstant(source("sys_0000.wav"), 100, 0);
    WavFixtures::writeConstant(source("mic_0001.wav"), 100, -32768);
    WavFixtures::writeConstant(source("sys_0001.wav"), 100, -32768);

    const auto mixed =
        mixer_.buildMixedChunks(dir_.path(), {audio() / "mic_0000.wav", audio() / "mic_0001.wav"},
                                {audio() / "sys_0000.wav", audio() / "sys_0001.wav"}, 20.0, 1.0);
    EXPECT_EQ(names(mixed), (std::vector<std::string>{"mix_m3.0_s1.0_0000.wav", "mix_m3.0_s1.0_0001.wav"}));
    EXPECT_NEAR(WavFixtures::read(mixed[0]).samples[0], 6000, 1) << "8000 × 3.0 / 4.0";
    EXPECT_EQ(WavFixtures::read(mixed[1]).samples[0], -32767) << "-32768 reads below -1.0 and is clipped";
}

TEST_F(AudioChunkMixerTest, SilentSourcesGiveAOneFrameChunkThatIsReusedWithoutReadingTheSources) {
    WavFixtures::writePcm16(source("mic_0000.wav"), {});
    WavFixtures::writePcm16(source("sys_0000.wav"), {});
    const auto mixed = mixer_.buildMixedChunks(dir_.path(), {audio() / "mic_0000.wav"},
                                               {audio() / "sys_0000.wav"}, 1.0, 1.0);
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(WavFixtures::read(mixed[0]).samples, std::vector<short>{0});

    // Sources that can no longer be read prove the reuse: the valid chunk is returned as it is.
    std::ofstream(audio() / "mic_0000.wav") << "not audio";
    std::ofstream(audio() / "sys_0000.wav") << "not audio";
    EXPECT_EQ(mixer_.buildMixedChunks(dir_.path(), {audio() / "mic_0000.wav"}, {audio() / "sys_0000.wav"},
                                      1.0, 1.0),
              mixed);
    EXPECT_FALSE(log_.contains("regenerating"));
}

// Once mixed, the separate chunks may be deleted: a mixed chunk's samples are on disk before it
// takes its name, so that a power failure leaves it whole (or absent), never empty or cut short
// under the name that is then reused as it stands.
TEST_F(AudioChunkMixerTest, AMixedChunkIsOnDiskBeforeItTakesItsName) {
    WavFixtures::writeConstant(source("mic_0000.wav"), 1600, 4000);
    WavFixtures::writeConstant(source("sys_0001.wav"), 1600, 4000);
    testing::SyncedFiles::clear();
    const auto mixed = mixer_.buildMixedChunks(dir_.path(), {audio() / "mic_0000.wav"},
                                               {audio() / "sys_0001.wav"}, 1.0, 1.0);
    ASSERT_EQ(mixed.size(), 2u);
    const auto synced = testing::SyncedFiles::names();
    EXPECT_EQ(std::count_if(synced.begin(), synced.end(),
                            [](const std::string& name) { return name.starts_with("mix_temp_"); }),
              2)
        << ::testing::PrintToString(synced);
}

// A recording is the user's alone whatever the umask.
TEST_F(AudioChunkMixerTest, MixedChunksArePrivateUnderAnOpenUmask) {
    WavFixtures::writeConstant(source("mic_0000.wav"), 100, 4000);
    const mode_t previous = ::umask(0);
    const auto mixed = mixer_.buildMixedChunks(dir_.path(), {audio() / "mic_0000.wav"}, {}, 1.0, 1.0);
    ::umask(previous);
    ASSERT_EQ(mixed.size(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(mixed[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AudioChunkMixerTest, UnreadableOrEmptyMixedChunkIsRegenerated) {
    WavFixtures::writeConstant(source("mic_0000.wav"), 100, 4000);
    WavFixtures::writeConstant(source("mic_0001.wav"), 100, 4000);
    WavFixtures::writeConstant(source("mic_0002.wav"), 100, 4000);
    std::ofstream(audio() / "mix_m1.0_s1.0_0000.wav").flush(); // zero bytes
    std::ofstream(audio() / "mix_m1.0_s1.0_0001.wav") << "RIFF but not really";
    ASSERT_EQ(::mkfifo((audio() / "mix_m1.0_s1.0_0002.wav").c_str(), 0600), 0); // never opened for writing

    const auto mixed = mixer_.buildMixedChunks(
        dir_.path(), {audio() / "mic_0000.wav", audio() / "mic_0001.wav", audio() / "mic_0002.wav"}, {}, 1.0,
        1.0);
    ASSERT_EQ(mixed.size(), 3u);
    for (const auto& chunk : mixed)
        EXPECT_NEAR(WavFixtures::read(chunk).samples[0], 2000, 1) << chunk;
    EXPECT_TRUE(log_.contains("mix chunk unreadable, regenerating: mix_m1.0_s1.0_0000.wav"));
    EXPECT_TRUE(log_.contains("mix chunk unreadable, regenerating: mix_m1.0_s1.0_0001.wav"));
    EXPECT_TRUE(log_.contains("mix chunk unreadable, regenerating: mix_m1.0_s1.0_0002.wav"));
}

// The chunk open when the power went may be left with no bytes at all (its header was never on
// disk): it holds no audio, so the mix goes on past it with the other side alone, or one silent
// frame, rather than fail the whole session's mix.
TEST_F(AudioChunkMixerTest, AChunkLeftEmptyByAPowerLossMixesAsSilence) {
    WavFixtures::writeConstant(source("mic_0000.wav"), 1600, 10000);
    std::ofstream(audio() / "mic_0001.wav").flush(); // zero bytes
    WavFixtures::writeConstant(source("sys_0001.wav"), 1600, 20000);
    std::ofstream(audio() / "sys_0002.wav").flush();

    const auto mixed =
        mixer_.buildMixedChunks(dir_.path(), {audio() / "mic_0000.wav", audio() / "mic_0001.wav"},
                                {audio() / "sys_0001.wav", audio() / "sys_0002.wav"}, 1.0, 1.0);
    ASSERT_EQ(names(mixed), (std::vector<std::string>{"mix_m1.0_s1.0_0000.wav", "mix_m1.0_s1.0_0001.wav",
                                                      "mix_m1.0_s1.0_0002.wav"}));
    const auto sysAlone = WavFixtures::read(mixed[1]);
    ASSERT_EQ(sysAlone.samples.size(), 1600u);
    EXPECT_NEAR(sysAlone.samples[0], 10000, 1);
    EXPECT_EQ(WavFixtures::read(mixed[2]).samples, std::vector<short>{0});
}

TEST_F(AudioChunkMixerTest, FailuresStopAtTheFirstChunkAndLeaveNoTemporaryFile) {
    WavFixtures::writeConstant(source("mic_0000.wav"), 100, 4000);
    WavFixtures::writeConstant(source("mic_0001.wav"), 100, 4000);
    std::ofstream(audio() / "sys_0001.wav") << "not audio";
    const std::vector<fs::path> mic = {audio() / "mic_0000.wav", audio() / "mic_0001.wav"};

    EXPECT_THROW(mixer_.buildMixedChunks(dir_.path(), mic, {audio() / "sys_0001.wav"}, 1.0, 1.0),
                 AudioFileError);
    // A FIFO in a source's place fails the same way at once, with no writer to wait for.
    ASSERT_EQ(::mkfifo((audio() / "sys_0002.wav").c_str(), 0600), 0);
    EXPECT_THROW(mixer_.buildMixedChunks(dir_.path(), {}, {audio() / "sys_0002.wav"}, 1.0, 1.0),
                 AudioFileError);
    fs::remove(audio() / "sys_0002.wav");
    EXPECT_EQ(folderNames(audio()), (std::vector<std::string>{"mic_0000.wav", "mic_0001.wav",
                                                              "mix_m1.0_s1.0_0000.wav", "sys_0001.wav"}))
        << "the chunk finished before stays; inputs are never deleted";

    // A folder in the way of the final move: the move fails and its temporary file goes.
    fs::create_directories(audio() / "mix_m2.0_s1.0_0000.wav" / "inside");
    EXPECT_THROW(mixer_.buildMixedChunks(dir_.path(), mic, {}, 2.0, 1.0), fs::filesystem_error);
    for (const auto& name : folderNames(audio()))
        EXPECT_FALSE(name.starts_with("mix_temp_")) << name;
    EXPECT_TRUE(log_.contains("failed to remove unreadable mix chunk: mix_m2.0_s1.0_0000.wav"));
}

// A write the system refuses part way (here the file size limit, as a full disk would) fails the
// chunk with the file's error and leaves neither the temporary file nor a mixed chunk.
TEST_F(AudioChunkMixerTest, AWriteRefusedPartWayLeavesNothing) {
    WavFixtures::writeConstant(source("mic_0000.wav"), 100000, 4000);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    EXPECT_THROW(mixer_.buildMixedChunks(dir_.path(), {audio() / "mic_0000.wav"}, {}, 1.0, 1.0),
                 AudioFileError);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(folderNames(audio()), std::vector<std::string>{"mic_0000.wav"});
}

// The recorder closes a chunk after ten seconds; one that claims far more (a day in a sparse 3 GB
// file, or a minute and more at any rate) is refused with the file's error before a sample is
// read, and no mixed chunk is written for it. A minute is still a chunk.
TEST_F(AudioChunkMixerTest, AChunkFarLongerThanTheRecorderWritesIsRefused) {
    testing::ToneFiles::writeSparse(source("sys_0000.wav"), 3'000'000'000u);
    testing::ToneFiles::write(source("sys_0001.wav"), 16000, 1, {{61, 440, 0.5}});
    testing::ToneFiles::write(source("sys_0002.wav"), 1000, 1, {{61, 100, 0.5}});
    testing::ToneFiles::write(source("sys_0003.wav"), 16000, 1, {{60, 440, 0.5}});
    const struct {
        const char* name;
        const char* reason;
    } refused[] = {{"sys_0000.wav", "3000000044 bytes, more than a chunk holds"},
                   {"sys_0001.wav", "976000 frames at 16000 Hz, more than a chunk holds (60 s)"},
                   {"sys_0002.wav", "61000 frames at 1000 Hz, more than a chunk holds (60 s)"}};
    for (const auto& c : refused) {
        try {
            mixer_.buildMixedChunks(dir_.path(), {}, {audio() / c.name}, 1.0, 1.0);
            ADD_FAILURE() << c.name << " was mixed";
        } catch (const AudioFileError& error) {
            EXPECT_EQ(error.file(), audio() / c.name);
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(folderNames(audio()),
              (std::vector<std::string>{"sys_0000.wav", "sys_0001.wav", "sys_0002.wav", "sys_0003.wav"}));
    EXPECT_EQ(names(mixer_.buildMixedChunks(dir_.path(), {}, {audio() / "sys_0003.wav"}, 1.0, 1.0)),
              std::vector<std::string>{"mix_m1.0_s1.0_0003.wav"});
}

// Both streams are recorded at 16 kHz: a chunk at another rate would be mixed sample by sample
// against the other stream's and labelled 16 kHz, so it is refused with its file's error.
TEST_F(AudioChunkMixerTest, AChunkNotAtSixteenKilohertzIsRefused) {
    testing::ToneFiles::write(source("mic_0000.wav"), 48000, 1, {{0.1, 440, 0.5}});
    WavFixtures::writeTone(source("sys_0000.wav"));
    try {
        mixer_.buildMixedChunks(dir_.path(), {audio() / "mic_0000.wav"}, {audio() / "sys_0000.wav"}, 1.0,
                                1.0);
        ADD_FAILURE() << "a 48 kHz chunk was mixed with a 16 kHz one";
    } catch (const AudioFileError& error) {
        EXPECT_EQ(error.file(), audio() / "mic_0000.wav");
        EXPECT_NE(std::string(error.what()).find("48000 Hz"), std::string::npos) << error.what();
    }
    EXPECT_EQ(folderNames(audio()), (std::vector<std::string>{"mic_0000.wav", "sys_0000.wav"}));
}

} // namespace
} // namespace velnote
