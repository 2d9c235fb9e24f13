#include "audio/AudioFileError.h"
#include "engine/diarization/DiarithError.h"
#include "engine/diarization/support/ToneVoices.h"
#include "platform/concurrency/CancellationError.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/TimerScheduler.h"
#include "platform/fs/Files.h"
#include "speech/speakers/JoinedTrack.h"
#include "speech/speakers/LocalSpeakerDiarizationService.h"
#include "support/Results.h"
#include "support/TempDir.h"
#include "support/ToneFiles.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <stop_token>
#include <thread>

namespace velnote {
namespace {
namespace fs = std::filesystem;
using diarith::SpeakerInfo;
using diarith::SpeakerSegment;
using testing::result;
using testing::ToneFiles;

// Two voices of the stand-in speaker networks.
const double kLow = diarith::testing::kVoicePitches[0], kHigh = diarith::testing::kVoicePitches[2];

vocalith::TranscriptionSegment spanning(float start, float end) {
    return testing::engineSegment({start, end, "x"});
}

SpeakerSegment turn(SpeakerInfo speaker, float start, float end) {
    return SpeakerSegment::withTimes(std::move(speaker), start, end, 100.0f);
}

TEST(SpeakerLabel, TheTurnOverlappingMostNamesTheSpeaker) {
    using S = SpeakerInfo;
    struct Case {
        const char* what;
        std::vector<SpeakerSegment> turns;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"most overlap wins", {turn(S::speakerId(1), 0, 2), turn(S::speakerId(3), 2, 10)}, "SPEAKER_03"},
        {"a tie keeps the first", {turn(S::speakerId(4), 0, 3), turn(S::speakerId(2), 7, 12)}, "SPEAKER_04"},
        {"three digits", {turn(S::speakerId(123), 0, 10)}, "SPEAKER_123"},
        {"touching is no overlap", {turn(S::speakerId(0), 0, 1), turn(S::speakerId(1), 8, 12)}, "SPEAKER_01"},
        {"only touching", {turn(S::speakerId(0), 0, 1)}, "SPEAKER_??"},
        {"no turns", {}, "SPEAKER_??"},
        {"best has several speakers",
         {turn(S::speakerId(0), 1, 2), turn(S::multiple({0, 1}), 2, 9)},
         "SPEAKER_??"},
        {"best matches no speaker", {turn(S::noMatch(), 1, 9)}, "SPEAKER_??"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalSpeakerDiarizationService::bestSpeakerLabel(spanning(1, 9), c.turns), c.label)
            << c.what;
}

TEST(SpeakerLabel, TimeStampsAreWholeSecondsFromZero) {
    for (const auto& [seconds, text] :
         std::vector<std::pair<float, const char*>>{{3725.9f, "01:02:05"},
                                                    {-0.2f, "00:00:00"},
                                                    {0.999f, "00:00:00"},
                                                    {360000.0f, "100:00:00"},
                                                    {std::numeric_limits<float>::quiet_NaN(), "00:00:00"},
                                                    {std::numeric_limits<float>::infinity(), "00:00:00"},
                                                    {3e38f, "00:00:00"}})
        EXPECT_EQ(LocalSpeakerDiarizationService::timeStamp(seconds), text) << seconds;
}

class JoinedAudioTest : public ::testing::Test {
  protected:
    fs::path wav(const std::string& name, double seconds, double level = 0.5) {
        const auto path = dir_.path() / name;
        ToneFiles::write(path, 16000, 1, {{seconds, kLow, level}});
        return path;
    }
    testing::TempDir dir_;
};

// Every chunk sits at its place: a short gap becomes zeros, a long one only three seconds of them;
// a long chunk pushes the next back, a chunk whose place is already passed follows at the end.
TEST_F(JoinedAudioTest, ChunksSitAtTheirPlaceInTheRecording) {
    const auto track = JoinedTrack::read({wav("mic_0000.wav", 8), wav("mic_0001.wav", 12), wav("take.wav", 1),
                                          wav("mic_0005.wav", 1), wav("mic_0004.wav", 0.5)},
                                         {});
    const auto& audio = track.samples();
    ASSERT_EQ(audio.size(), static_cast<std::size_t>(16000 * 27.5));
    const auto nonZeroAt = [&](double second) {
        return audio[static_cast<std::size_t>(second * 16000) + 3] != 0;
    };
    EXPECT_TRUE(nonZeroAt(0.5));
    EXPECT_FALSE(nonZeroAt(9)) << "the two seconds after chunk 0 are silence";
    EXPECT_TRUE(nonZeroAt(10.5)) << "chunk 1 at 10 s";
    EXPECT_TRUE(nonZeroAt(21.5)) << "chunk 1 runs 12 s; take.wav (place 20 s) follows it at 22 s";
    EXPECT_TRUE(nonZeroAt(22.5));
    EXPECT_FALSE(nonZeroAt(24)) << "the 27 s before chunk 5 are heard as 3 s";
    EXPECT_TRUE(nonZeroAt(26.5)) << "chunk 5 after them";
    EXPECT_TRUE(nonZeroAt(27.2)) << "chunk 4, out of order, appended at the end";
}

// A name that puts a chunk days into the recording costs no more than the chunk's audio; one
// beyond a week takes its list position.
TEST_F(JoinedAudioTest, ACraftedNumberCostsOnlyItsAudio) {
    const auto track = JoinedTrack::read(
        {wav("mic_0000.wav", 10), wav("mic_60000.wav", 10), wav("mic_999999999.wav", 10)}, {});
    EXPECT_EQ(track.samples().size(), static_cast<std::size_t>(16000 * (10 + 3 + 10 + 10)));
    const auto placed = track.trackTurns({turn(SpeakerInfo::speakerId(0), 15, 16)});
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].startTime(), 600002.0f);
}

// Turn times on the joined array go back to the track: a turn across a shortened silence is split
// there, its part in the silence left out.
TEST_F(JoinedAudioTest, TurnsGoBackOntoTheTrackAcrossAShortenedSilence) {
    // Joined: chunk 0 at 0-10 s, silence to 13 s, then chunks 450 and 451 (75 minutes in).
    const auto track =
        JoinedTrack::read({wav("mic_0000.wav", 10), wav("mic_0450.wav", 10), wav("mic_0451.wav", 5)}, {});
    using Span = std::pair<float, float>;
    struct Case {
        const char* what;
        Span turn;
        std::vector<Span> placed;
    };
    for (const auto& c : std::vector<Case>{
             {"before the silence", {2, 8}, {{2, 8}}},
             {"across it", {9, 14}, {{9, 10}, {4500, 4501}}},
             {"inside it", {11, 12}, {}},
             {"from inside it", {12, 13.5f}, {{4500, 4500.5f}}},
             {"after it, past the audio", {20, 30}, {{4507, 4517}}},
         }) {
        std::vector<Span> placed;
        for (const auto& t :
             track.trackTurns({turn(SpeakerInfo::speakerId(2), c.turn.first, c.turn.second)})) {
            placed.emplace_back(t.startTime(), t.endTime());
            EXPECT_EQ(t.speaker(), SpeakerInfo::speakerId(2)) << c.what;
        }
        EXPECT_EQ(placed, c.placed) << c.what;
    }
}

// The array is allocated once, at the length its headers plan: a track longer than its chunks
// (a skipped number's silence, a chunk that runs long) grown as it was read held the old and the
// new array at once.
TEST_F(JoinedAudioTest, TheArrayIsAllocatedOnceAtItsPlannedLength) {
    using Chunks = std::vector<std::pair<std::string, double>>; // name and seconds
    for (const auto& chunks : std::vector<Chunks>{
             {{"mic_0000.wav", 10}, {"mic_0001.wav", 10}, {"mic_0003.wav", 10}},
             {{"mic_0000.wav", 8},
              {"mic_0001.wav", 12},
              {"take.wav", 1},
              {"mic_0005.wav", 1},
              {"mic_0004.wav", 0.5}},
             {{"mic_0000.wav", 10}, {"mic_0450.wav", 10}, {"mic_0451.wav", 5}},
         }) {
        std::vector<fs::path> paths;
        for (const auto& [name, seconds] : chunks)
            paths.push_back(wav(name, seconds));
        const auto track = JoinedTrack::read(paths, {});
        EXPECT_EQ(JoinedTrack::plannedLength(paths), static_cast<std::int64_t>(track.samples().size()))
            << paths.back();
        EXPECT_EQ(track.samples().capacity(), track.samples().size()) << paths.back();
        for (const auto& path : paths)
            fs::remove(path);
    }
}

TEST_F(JoinedAudioTest, AnUnreadableChunkFails) {
    fs::path bad = dir_.path() / "mic_0001.wav";
    platform::writeFileAtomically(bad, "RIFF not really");
    EXPECT_ANY_THROW(JoinedTrack::read({wav("mic_0000.wav", 1), bad}, {}));
    EXPECT_ANY_THROW(JoinedTrack::read({dir_.path() / "mic_0005.wav"}, {}));
    const fs::path day = dir_.path() / "mic_0002.wav";
    testing::ToneFiles::writeSparse(day, 3'000'000'000u);
    EXPECT_THROW(JoinedTrack::read({wav("mic_0000.wav", 1), day}, {}), AudioFileError);
}

// The engine over stand-in networks that tell voices apart by pitch; "on disk" once placed.
class LabellingTest : public ::testing::Test {
  protected:
    LocalSpeakerDiarizationService::Settings settings() {
        return {.loadNetworks =
                    [this] {
                        ++loads_;
                        if (!placed_)
                            throw diarith::DiarithError::modelUnavailable("no networks");
                        return diarith::testing::toneNetworks();
                    },
                .networksOnDisk = [this] { return placed_.load(); }};
    }

    // Ten seconds per chunk, one voice pitch each, numbered from 0.
    std::vector<fs::path> chunks(const std::vector<double>& pitches) const {
        std::vector<std::pair<int, double>> numbered;
        for (std::size_t i = 0; i < pitches.size(); ++i)
            numbered.emplace_back(static_cast<int>(i), pitches[i]);
        return chunks(numbered);
    }
    // Chunk number and voice pitch.
    std::vector<fs::path> chunks(const std::vector<std::pair<int, double>>& numbered) const {
        std::vector<fs::path> paths;
        for (const auto& [number, pitch] : numbered) {
            paths.push_back(dir_.path() / ("mic_" + std::to_string(10000 + number).substr(1) + ".wav"));
            ToneFiles::write(paths.back(), 16000, 1, {{10, pitch, 0.5}});
        }
        return paths;
    }

    std::vector<TranscriptEntry> fallbackEntries() {
        ++fallbackCalls_;
        return {{0, "plain", "[mic] plain"}};
    }

    static std::string label(const TranscriptEntry& e) { return e.line.substr(0, e.line.find(' ', 5)); }

    testing::TempDir dir_;
    std::atomic<bool> placed_ = false;
    std::atomic<int> loads_ = 0;
    int fallbackCalls_ = 0;
    TranscriptEntriesFallback fallback_ = [this] { return fallbackEntries(); };
};

// Without the networks a call fails at once, before the engine is made; networks put on disk
// later are used by the next call.
TEST_F(LabellingTest, SegmentsGetTheSpeakerOfTheirVoiceOnceTheNetworksAreOnDisk) {
    LocalSpeakerDiarizationService service(settings());
    const auto twoVoices = chunks({kLow, kHigh, kLow});
    EXPECT_FALSE(LocalSpeakerDiarizationService::speakerModelsOnDisk(settings()));
    EXPECT_THROW(service.diarizedEntries({result({{1, 9, "x"}})}, {.source = "mic", .chunkPaths = twoVoices},
                                         fallback_, {}),
                 SpeakerModelsUnavailableError);
    EXPECT_EQ(fallbackCalls_, 0);
    EXPECT_EQ(loads_, 0);
    placed_ = true;
    EXPECT_TRUE(LocalSpeakerDiarizationService::speakerModelsOnDisk(settings()));
    const auto entries = service.diarizedEntries(
        {result({{1, 9, "first"}, {11, 19, "second"}}), result({{21.5f, 29, "third"}, {25, 26, ""}})},
        {.source = "mic", .chunkPaths = twoVoices}, fallback_, {});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(fallbackCalls_, 0);
    EXPECT_EQ(entries[0].startTime, 1.0f);
    EXPECT_EQ(entries[0].text, "first");
    EXPECT_EQ(entries[0].line, "[MIC SPEAKER_00 00:00:01] first");
    EXPECT_EQ(entries[1].line, "[MIC SPEAKER_01 00:00:11] second");
    EXPECT_EQ(entries[2].line, "[MIC SPEAKER_00 00:00:21] third");

    // One voice throughout: one label on every line.
    const auto oneVoice = service.diarizedEntries(
        {result({{1, 9, "a"}, {11, 19, "b"}, {21, 29, "c"}})},
        {.source = "mic", .chunkPaths = chunks({kHigh, kHigh, kHigh})}, fallback_, {});
    ASSERT_EQ(oneVoice.size(), 3u);
    for (const auto& entry : oneVoice)
        EXPECT_EQ(label(entry), "[MIC SPEAKER_00") << entry.line;

    // Only empty texts: nothing to label although the diarization ran.
    const auto plain = service.diarizedEntries({result({{1, 9, ""}})},
                                               {.source = "mic", .chunkPaths = twoVoices}, fallback_, {});
    EXPECT_EQ(plain, fallbackEntries());
    EXPECT_EQ(fallbackCalls_, 2);
    EXPECT_EQ(loads_, 1) << "one engine, loaded once";
}

// Words on both sides of a change of voice: the line is split there, each part a line of its own
// with its speaker and time, its text through the request's sanitizer.
TEST_F(LabellingTest, ALineSpanningAChangeOfVoiceIsSplitAtIt) {
    LocalSpeakerDiarizationService service(settings());
    placed_ = true;
    auto spanning = result({{8, 12, "first second"}});
    spanning->modifySegments([](auto& segments) {
        segments[0].words = std::vector<vocalith::WordTiming>{{" first", {}, 8, 9.5f, 0.9f},
                                                              {" second", {}, 10.5f, 12, 0.9f}};
    });
    const auto entries = service.diarizedEntries(
        {spanning},
        {.source = "mix",
         .chunkPaths = chunks({kLow, kHigh}),
         .textSanitizer = [](std::string_view t) { return "<" + std::string(t) + ">"; }},
        fallback_, {});
    EXPECT_EQ(entries,
              (std::vector<TranscriptEntry>{{8, "< first>", "[MIX SPEAKER_00 00:00:08] < first>"},
                                            {10.5f, "< second>", "[MIX SPEAKER_01 00:00:10] < second>"}}));
}

// Twelve and a half hours without audio between two conversations: the lines after the gap get
// the speakers of their voices and their times in the recording.
TEST_F(LabellingTest, LinesAfterHoursWithoutAudioGetTheirSpeakers) {
    LocalSpeakerDiarizationService service(settings());
    placed_ = true;
    const auto entries = service.diarizedEntries(
        {result({{1, 9, "a"}, {11, 19, "b"}}), result({{45001, 45009, "c"}, {45011, 45019, "d"}})},
        {.source = "mic", .chunkPaths = chunks({{0, kLow}, {1, kHigh}, {4500, kLow}, {4501, kHigh}})},
        fallback_, {});
    std::vector<std::string> lines;
    for (const auto& entry : entries)
        lines.push_back(entry.line);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[MIC SPEAKER_00 00:00:01] a", "[MIC SPEAKER_01 00:00:11] b",
                                        "[MIC SPEAKER_00 12:30:01] c", "[MIC SPEAKER_01 12:30:11] d"}));
}

// Nothing to diarize never reaches the engine: the networks are never even loaded.
TEST_F(LabellingTest, NoChunksOrNoSamplesGiveTheFallback) {
    LocalSpeakerDiarizationService service(settings());
    const auto empty = dir_.path() / "mic_0000.wav";
    ToneFiles::write(empty, 16000, 1, {});
    const auto noChunks = [&] {
        return service.diarizedEntries({result({{1, 2, "x"}})}, {.source = "mic", .chunkPaths = {}},
                                       fallback_, {});
    };
    EXPECT_EQ(noChunks(), fallbackEntries()) << "without networks too";
    placed_ = true;
    EXPECT_EQ(service.diarizedEntries({result({{1, 2, "x"}})}, {.source = "mic", .chunkPaths = {empty}},
                                      fallback_, {}),
              fallbackEntries());
    EXPECT_EQ(loads_, 0);
}

// A track whose diarization would need more memory than the system has free is refused before
// its audio is read or the engine made, with the text for the user; one that fits, or a system
// that does not say, gets its labels.
TEST_F(LabellingTest, ATrackTooLongForTheFreeMemoryIsRefusedBeforeItIsRead) {
    placed_ = true;
    const auto voices = chunks({kLow, kHigh});
    const auto needed = LocalSpeakerDiarizationService::memoryNeeded(JoinedTrack::plannedLength(voices));
    EXPECT_GT(needed, 20u * 16000 * sizeof(float)) << "more than the audio alone";
    struct Case {
        std::optional<std::uint64_t> available;
        bool labelled;
    };
    for (const auto& [available, labelled] :
         std::vector<Case>{{needed - 1, false}, {needed, true}, {std::nullopt, true}}) {
        auto withMemory = settings();
        withMemory.availableMemory = [available] { return available; };
        LocalSpeakerDiarizationService service(withMemory);
        loads_ = 0;
        const auto label = [&] {
            return service.diarizedEntries({result({{1, 9, "a"}})}, {.source = "mic", .chunkPaths = voices},
                                           fallback_, {});
        };
        if (labelled) {
            EXPECT_EQ(label().front().line, "[MIC SPEAKER_00 00:00:01] a");
            continue;
        }
        try {
            label();
            ADD_FAILURE() << "labelled without the memory";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("MB"), std::string::npos) << error.what();
        }
        EXPECT_EQ(loads_, 0);
        EXPECT_FALSE(service.holdsEngine());
        EXPECT_EQ(fallbackCalls_, 0);
    }
}

// The user stops processing while the speaker prints are made: the diarization ends there with
// the cancellation, the encoder is asked for nothing more, and the engine labels the next call.
TEST_F(LabellingTest, AStopWhileDiarizingEndsTheDiarizationThere) {
    std::stop_source stop;
    std::atomic<int> callsAfterStop = 0;
    class StoppingEncoder final : public diarith::SpeakerEncoder {
      public:
        StoppingEncoder(std::stop_source& stop, std::atomic<int>& callsAfterStop)
            : stop_(stop), callsAfterStop_(callsAfterStop) {}
        std::int64_t windowSamples() const override { return voices_.windowSamples(); }
        std::vector<std::vector<float>>
        embed(const std::vector<std::span<const float>>& windows) const override {
            if (stop_.stop_requested())
                ++callsAfterStop_;
            stop_.request_stop();
            return voices_.embed(windows);
        }

      private:
        diarith::testing::PitchEncoder voices_;
        std::stop_source& stop_;
        std::atomic<int>& callsAfterStop_;
    };
    auto stopping = settings();
    stopping.loadNetworks = [&] {
        return diarith::SpeakerNetworks{std::make_shared<diarith::testing::EnergyActivity>(),
                                        std::make_shared<StoppingEncoder>(stop, callsAfterStop)};
    };
    LocalSpeakerDiarizationService service(stopping);
    placed_ = true;
    const auto voices = chunks({kLow, kHigh, kLow});
    EXPECT_THROW(service.diarizedEntries({result({{1, 9, "a"}})}, {.source = "mic", .chunkPaths = voices},
                                         fallback_, stop.get_token()),
                 platform::CancellationError);
    EXPECT_EQ(callsAfterStop, 0);
    EXPECT_EQ(fallbackCalls_, 0);
    EXPECT_EQ(label(service
                        .diarizedEntries({result({{1, 9, "a"}})}, {.source = "mic", .chunkPaths = voices},
                                         fallback_, {})
                        .front()),
              "[MIC SPEAKER_00");
}

// An idle application gives the networks' memory back: the engine goes once unused for the whole
// idle time, a call in between restarts the wait, and the next call makes it again.
TEST_F(LabellingTest, AnEngineLeftAloneForTheIdleTimeIsLetGo) {
    using namespace std::chrono_literals;
    platform::ManualClock clock;
    platform::TimerScheduler timers(clock);
    auto withClock = settings();
    withClock.timers = &timers;
    LocalSpeakerDiarizationService service(withClock);
    placed_ = true;
    const auto voices = chunks({kLow, kHigh});
    const auto label = [&] {
        return service.diarizedEntries({result({{1, 9, "a"}})}, {.source = "mic", .chunkPaths = voices},
                                       fallback_, {});
    };
    EXPECT_FALSE(service.holdsEngine());
    label();
    clock.advance(LocalSpeakerDiarizationService::kIdleReleaseDelay - 1s);
    label();
    clock.advance(2s);
    EXPECT_TRUE(service.holdsEngine()) << "the second call restarted the wait";

    clock.advance(LocalSpeakerDiarizationService::kIdleReleaseDelay);
    // The release runs on the service's own thread.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (service.holdsEngine() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(service.holdsEngine());
    EXPECT_EQ(loads_, 1);
    EXPECT_EQ(label().front().line, "[MIC SPEAKER_00 00:00:01] a");
    EXPECT_EQ(loads_, 2) << "made again when next needed";
}

} // namespace
} // namespace velnote
