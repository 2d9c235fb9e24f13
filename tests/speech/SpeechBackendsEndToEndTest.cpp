#include "audio/AudioFileError.h"
#include "engine/diarization/DiarithError.h"
#include "engine/diarization/config/DiarithConfig.h"
#include "engine/diarization/support/ToneVoices.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/TimerScheduler.h"
#include "platform/fs/Files.h"
#include "platform/logging/Logger.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Lines.h"
#include "processing/queue/SessionProcessor.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/settings/HallucinationFilterStore.h"
#include "session/support/FakeSecretStore.h"
#include "speech/SpeechBackends.h"
#include "speech/ondevice/VocalithEngine.h"
#include "speech/ondevice/WhisperTranscriptionService.h"
#include "speech/speakers/LocalSpeakerDiarizationService.h"
#include "support/ClockFollowsWaits.h"
#include "support/CraftedVariant.h"
#include "support/FakeHub.h"
#include "support/TempDir.h"
#include "support/ToneFiles.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sys/resource.h>
#include <thread>

namespace velnote {
namespace {
namespace fs = std::filesystem;

// One session transcribed on the device with speaker labels: the crafted speech variant ("Hello
// world." in every window), fetched from a hub on 127.0.0.1, and stand-in speaker networks that
// tell voices apart by pitch.
class SpeechBackendsEndToEnd : public ::testing::Test {
  protected:
    SpeechBackendsEndToEnd() {
        HallucinationFilterStore::saveEntries({}, settings_);
        testing::TempDir variant;
        // Without alignment heads: its lines keep their text, untimed by word.
        vocalith::testing::CraftedVariant{.alignmentHeads = false}.write(variant.path());
        for (const auto& [path, content] : vocalith::testing::filesBelow(variant.path()))
            hub_.addFile("quorvaneinc/vocalith-coreml", "openai_whisper-crafted/" + path, content);
        fs::create_directories(session_ / "audio");
        // Low voice, high voice, low voice: two speakers. A chunk is missing between each two and
        // stretches are held to ten seconds (no two share a window), so each is heard on its own
        // and the crafted engine says its line once for each.
        const double low = diarith::testing::kVoicePitches[0], high = diarith::testing::kVoicePitches[2];
        for (const auto& [name, hz] : std::vector<std::pair<std::string, double>>{
                 {"mic_0000.wav", low}, {"mic_0002.wav", high}, {"mic_0004.wav", low}})
            testing::ToneFiles::write(session_ / "audio" / name, 16000, 1, {{10, hz, 0.5}});
    }

    LocalSpeakerDiarizationService::Settings labellingSettings() const {
        return {.loadNetworks =
                    [this] {
                        if (!networksPlaced_)
                            throw diarith::DiarithError::modelUnavailable("no networks");
                        return diarith::testing::toneNetworks();
                    },
                .networksOnDisk = [this] { return networksPlaced_; }};
    }

    void placeToneModels() { networksPlaced_ = true; }

    int speakerModelRequests() const {
        int count = 0;
        for (const auto& target : hub_.requests())
            count += target.find(diarith::kDefaultModelRepo) != std::string::npos ? 1 : 0;
        return count;
    }

    SessionTranscriptionOutput run() {
        return pipeline().runPipeline(session_, request(), SessionConfig{}).get();
    }

    TranscriptionRequest request() const {
        return {.sessionDir = session_,
                .model = "crafted",
                .diarizationEnabled = true,
                .micInputGain = 1,
                .sysInputGain = 1};
    }

    SessionTranscriptionPipeline pipeline() { return pipeline(transcription_); }

    SessionTranscriptionPipeline pipeline(TranscriptionServiceProtocol& transcription) {
        auto labelling = std::make_shared<LocalSpeakerDiarizationService>(labellingSettings());
        return SessionTranscriptionPipeline(
            speechBackends(std::shared_ptr<TranscriptionServiceProtocol>(&transcription, [](auto*) {}),
                           labelling),
            KeychainHelper(std::make_shared<testing::FakeSecretStore>()), settings_);
    }

    // The session recorded with `config` (no summary) through its steps on `transcription`; what
    // the steps recorded.
    SessionMetadata process(const SessionConfig& config, TranscriptionServiceProtocol& transcription) {
        SessionMetadata meta = SessionMetadata::initial(config);
        meta.steps.summary = StepState::fresh(StepStatus::skipped);
        SessionMetadataStore::write(meta, session_);
        SessionTranscriptionPipeline steps = pipeline(transcription);
        SessionProcessor::Dependencies dependencies;
        dependencies.transcribe = [&](const fs::path& dir, const TranscriptionRequest& request,
                                      const SessionConfig& frozen, std::stop_token) {
            return steps.runPipeline(dir, request, frozen).get();
        };
        const SessionProcessor processor(dependencies, {});
        EXPECT_TRUE(processor.process(session_, {}));
        return SessionMetadataStore::read(session_);
    }

    testing::TempDir dir_;
    bool networksPlaced_ = false;
    fs::path session_ = dir_ / "2025-01-31T09-15-00Z";
    platform::SettingsStore settings_{dir_ / "settings.json"};
    basalith::testing::FakeHub hub_;
    platform::ManualClock clock_;
    platform::TimerScheduler timers_{clock_};
    ModelExecutionScheduler scheduler_{clock_};
    WhisperTranscriptionService transcription_{
        {.clock = clock_,
         .timers = timers_,
         .scheduler = scheduler_,
         .makeEngine = vocalithEngineFactory(),
         .cache = std::make_shared<const SpeechResultCache>(dir_ / "cache"),
         .modelEndpoint = hub_.endpoint(),
         .downloadBase = dir_ / "hub",
         .stretchLimits = {.maxSeconds = 10, .cutSearchSeconds = 10}}};
};

TEST_F(SpeechBackendsEndToEnd, DiarizedLinesCarryTheSpeakerAndTime) {
    placeToneModels();
    const auto output = run();
    EXPECT_FALSE(output.diarizationFailure);
    const std::string transcript = platform::readFile(output.transcriptPath);
    const std::regex line(R"(\[MIC SPEAKER_0[01] 00:00:[0-9]{2}\] Hello world\.)");
    std::size_t lines = 0;
    std::set<std::string> speakers;
    for (const auto& text : platform::splitLines(transcript)) {
        EXPECT_TRUE(std::regex_match(text, line)) << text;
        speakers.insert(text.substr(0, 15));
        ++lines;
    }
    EXPECT_GE(lines, 3u) << transcript;
    EXPECT_EQ(speakers.size(), 2u) << transcript;
    EXPECT_EQ(speakerModelRequests(), 0);
}

// No speaker models on disk: the session's transcript keeps its channel labels, the diarization
// step is marked failed with the reason, one log line tells it, and nobody asks the hub for them
// (before, every track of every session tried to download them and logged it three times).
TEST_F(SpeechBackendsEndToEnd, MissingSpeakerModelsLeaveChannelLinesOneLogLineAndNoRequest) {
    SessionConfig config;
    config.transcription.whisperModel = "crafted";
    config.transcription.language = "ja"; // what an unset language falls back to, with a notice
    config.transcription.diarizationEnabled = true;
    config.audio = {.micDeviceUID = std::nullopt, .micInputGain = 1, .sysInputGain = 1};

    platform::LogCapture logs;
    const SessionMetadata after = process(config, transcription_);
    EXPECT_EQ(after.steps.transcription.status, StepStatus::done);
    ASSERT_EQ(after.steps.diarization.status, StepStatus::failed);
    const auto lines = platform::splitLines(platform::readFile(session_ / "transcript.txt"));
    EXPECT_GE(lines.size(), 3u);
    for (const auto& text : lines)
        EXPECT_EQ(text, "[mic] Hello world.");
    std::vector<std::string> problems; // what the log reports as going wrong
    for (const auto& record : logs.records()) {
        if (record.level >= platform::LogLevel::notice)
            problems.push_back(record.message);
    }
    ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
    EXPECT_NE(platform::lowercased(problems[0]).find("speaker models are not on this computer"),
              std::string::npos)
        << problems[0];
    EXPECT_EQ(speakerModelRequests(), 0);
}

// A new user's default speech model, not on this computer, with no hub to reach: the step fails
// with a text that names the model and says how to get it, not with the hub's address.
TEST_F(SpeechBackendsEndToEnd, AModelNotOnThisComputerWithNoHubFailsTheStepWithItsName) {
    WhisperTranscriptionService offline({.clock = clock_,
                                         .timers = timers_,
                                         .scheduler = scheduler_,
                                         .makeEngine = vocalithEngineFactory(),
                                         .cache = std::make_shared<const SpeechResultCache>(dir_ / "cache"),
                                         .modelEndpoint = "http://127.0.0.1:1", // nothing listens there
                                         .downloadBase = dir_ / "hub",
                                         .fetchModel = vocalithModelFetcher()});
    // The waits between attempts pass at once.
    const testing::ClockFollowsWaits waits(clock_);
    SessionConfig config;
    config.transcription.whisperModel = "medium";
    config.transcription.language = "en";
    const StepState step = process(config, offline).steps.transcription;
    ASSERT_EQ(step.status, StepStatus::failed);
    EXPECT_EQ(step.error, "The speech model \"medium\" is not on this computer and could not be downloaded: "
                          "there is no connection to the model hub. Connect to the internet and retry, or "
                          "download the model in Model Management.");
}

// The largest resident set the process has had, in KiB.
long peakResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A chunk whose header and size give a day of audio (3 GB, sparse) fails the transcription with
// the file's error before its samples are read, so the process never holds them.
TEST_F(SpeechBackendsEndToEnd, AChunkFarLongerThanTheRecorderWritesFailsUnread) {
    testing::ToneFiles::writeSparse(session_ / "audio" / "mic_0001.wav", 3'000'000'000u);
    const long before = peakResidentKiB();
    try {
        run();
        ADD_FAILURE() << "a day-long chunk was transcribed";
    } catch (const AudioFileError& error) {
        EXPECT_EQ(error.file(), session_ / "audio" / "mic_0001.wav");
        EXPECT_NE(std::string(error.what()).find("more than a chunk holds"), std::string::npos)
            << error.what();
    }
    EXPECT_LT(peakResidentKiB() - before, 512 * 1024) << "the chunk's samples were read";
}

} // namespace
} // namespace velnote
