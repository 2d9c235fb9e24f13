// A recorded session of two voices through the session pipeline with the on-device speech engine
// (base model) and the real speaker networks: the transcript the application writes carries each
// line's speaker.

#include "engine/diarization/pipeline/SpeakerNetworksOnDisk.h"
#include "engine/speech/Vocalith.h"
#include "engine/speech/audio/AudioProcessor.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/TimerScheduler.h"
#include "platform/fs/Files.h"
#include "platform/ml/convert/ModelConverter.h"
#include "platform/ml/convert/SpeakerNetworkConverter.h"
#include "platform/text/Lines.h"
#include "processing/transcription/TranscriptTextSanitizer.h"
#include "session/settings/HallucinationFilterStore.h"
#include "session/support/FakeSecretStore.h"
#include "speech/SpeechBackends.h"
#include "speech/ondevice/VocalithEngine.h"
#include "speech/ondevice/WhisperTranscriptionService.h"
#include "speech/speakers/LocalSpeakerDiarizationService.h"
#include "support/SpeechCorpus.h"
#include "support/TempDir.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <set>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using vocalith::testing::dependencyCache;

// One ten-second chunk: the recordings one after another with `gap` samples of silence after
// each, silence after them.
void writeChunk(const fs::path& file, const std::vector<fs::path>& recordings, std::size_t gap = 3200) {
    std::vector<float> samples;
    for (const auto& recording : recordings) {
        const auto audio = vocalith::AudioProcessor::loadAudioAsFloatArray(recording.string());
        samples.insert(samples.end(), audio.begin(), audio.end());
        samples.resize(samples.size() + gap, 0.0f);
    }
    ASSERT_LE(samples.size(), 160000u) << file;
    samples.resize(160000, 0.0f);
    vocalith::testing::TestAudio::writeMono(file, 16000, samples);
}

class SpeakerLabelledTranscript : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto models = dependencyCache() / "models";
        for (const char* name : {"whisper-base", "speaker-encoder", "voice-activity"}) {
            if (!fs::exists(models / name / ".complete") || !vocalith::testing::speechIsFetched())
                GTEST_SKIP() << "weights or recordings not fetched: run scripts/fetch-models";
        }
        platform::ml::convertModel(models / "whisper-base", dir_ / "hub/models" /
                                                                vocalith::Vocalith::kDefaultModelRepo /
                                                                "openai_whisper-base");
        const fs::path networks = dir_ / "speaker-copy/speaker-networks";
        fs::create_directories(networks);
        platform::ml::convertSpeakerEncoder(models / "speaker-encoder/pretrained.safetensors",
                                            networks / "SpeakerEncoder.gguf");
        platform::ml::convertSpeechActivity(models / "voice-activity/silero_vad_16k.safetensors",
                                            networks / "SpeechActivity.gguf");
        HallucinationFilterStore::saveEntries({}, settings_);
    }

    std::shared_ptr<LocalSpeakerDiarizationService> labelling() {
        return std::make_shared<LocalSpeakerDiarizationService>(LocalSpeakerDiarizationService::Settings{
            .loadNetworks = [copy = dir_ / "speaker-copy"] { return diarith::loadSpeakerNetworks(copy); },
            .networksOnDisk = [] { return true; }});
    }

    // Nothing listens on port 1: the converted model is used as it stands.
    std::shared_ptr<WhisperTranscriptionService> transcription() {
        return std::make_shared<WhisperTranscriptionService>(WhisperTranscriptionService::Dependencies{
            .clock = clock_,
            .timers = timers_,
            .scheduler = scheduler_,
            .makeEngine = vocalithEngineFactory(),
            .cache = std::make_shared<const SpeechResultCache>(dir_ / "cache"),
            .modelEndpoint = "http://127.0.0.1:1",
            .downloadBase = dir_ / "hub",
            .fetchModel = vocalithModelFetcher()});
    }

    std::string transcribe(const fs::path& session) {
        SessionTranscriptionPipeline pipeline(speechBackends(transcription(), labelling()),
                                              KeychainHelper(std::make_shared<testing::FakeSecretStore>()),
                                              settings_);
        const TranscriptionRequest request{
            .sessionDir = session, .model = "base", .language = "en", .diarizationEnabled = true};
        const auto output = pipeline.runPipeline(session, request, SessionConfig{}).get();
        EXPECT_FALSE(output.diarizationFailure) << output.diarizationFailure.value_or("");
        return platform::readFile(output.transcriptPath);
    }

    testing::TempDir dir_;
    platform::SettingsStore settings_{dir_ / "settings.json"};
    platform::ManualClock clock_;
    platform::TimerScheduler timers_{clock_};
    ModelExecutionScheduler scheduler_{clock_};
};

// Reader, prompt voice, reader, prompt voice, one per chunk: two speakers, the reader first.
TEST_F(SpeakerLabelledTranscript, EveryLineCarriesTheSpeakerOfItsVoice) {
    const auto book = vocalith::testing::librivoxRecordings();
    ASSERT_GE(book.size(), 3u);
    const auto prompt = [](const std::string& name) {
        return dependencyCache() / "speech/prompts" / (name + ".wav");
    };
    const fs::path session = dir_ / "2025-01-31T09-15-00Z";
    fs::create_directories(session / "audio");
    writeChunk(session / "audio/mic_0000.wav", {book[0].path});
    writeChunk(session / "audio/mic_0001.wav", {prompt("agent-alreadyon"), prompt("agent-loginok")});
    writeChunk(session / "audio/mic_0002.wav", {book[2].path});
    writeChunk(session / "audio/mic_0003.wav", {prompt("agent-newlocation"), prompt("agent-user")});

    const std::string transcript = transcribe(session);
    // Consecutive chunks are transcribed as one stretch, so a line's time may fall a little before
    // the chunk its words come from: each line is known by its words instead. The prompt voice
    // speaks of agents, pounds and extensions; the reader never does.
    const std::regex line(R"(\[MIC (SPEAKER_0[01]) [0-9]{2}:[0-9]{2}:[0-9]{2}\] (.+))");
    const std::regex promptWords(R"(\b(agent|Agent|pound|extension)\b)");
    std::map<std::string, int> linesBySpeaker;
    for (const auto& text : platform::splitLines(transcript)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text << "\n" << transcript;
        const std::string words = match[2];
        const bool promptVoice = std::regex_search(words, promptWords);
        EXPECT_EQ(match[1], promptVoice ? "SPEAKER_01" : "SPEAKER_00") << text << "\n" << transcript;
        ++linesBySpeaker[match[1]];
    }
    EXPECT_GE(linesBySpeaker["SPEAKER_00"], 2) << transcript;
    EXPECT_GE(linesBySpeaker["SPEAKER_01"], 2) << transcript;
}

// The reader's "He was not an ill-disposed young man" and at once after it a card player's "four
// queen of clubs" are heard as one line: it is split where the voice changes, each part with the
// speaker of its voice.
TEST_F(SpeakerLabelledTranscript, ALineSpanningTwoVoicesIsSplitWhereTheVoiceChanges) {
    const auto book = vocalith::testing::librivoxRecordings();
    ASSERT_GE(book.size(), 3u);
    const auto card = [](const char* name) { return dependencyCache() / "speech/cards" / name; };
    const fs::path audio = dir_ / "audio";
    fs::create_directories(audio);
    writeChunk(audio / "mic_0000.wav", {book[0].path});
    writeChunk(audio / "mic_0001.wav", {card("005.wav"), card("001.wav"), card("003.wav")});
    // The reader's last 0.4 s are the silence after "man": the player starts 2.6 s into the chunk.
    auto both = vocalith::AudioProcessor::loadAudioAsFloatArray(book[1].path.string());
    both.resize(41600);
    const auto queen = vocalith::AudioProcessor::loadAudioAsFloatArray(card("002.wav").string());
    both.insert(both.end(), queen.begin(), queen.end());
    both.resize(160000, 0.0f);
    vocalith::testing::TestAudio::writeMono(audio / "mic_0002.wav", 16000, both);
    writeChunk(audio / "mic_0003.wav", {book[2].path});
    writeChunk(audio / "mic_0004.wav", {card("004.wav"), card("001.wav"), card("003.wav")});
    const AudioSourceTrack track{.source = "mic",
                                 .chunkPaths = {audio / "mic_0000.wav", audio / "mic_0001.wav",
                                                audio / "mic_0002.wav", audio / "mic_0003.wav",
                                                audio / "mic_0004.wav"}};
    const auto sanitizer = TranscriptTextSanitizer::createTextSanitizer(settings_);
    const auto results = transcription()->loadWhisperOutput(track, "base", "en", sanitizer, {}).results;
    std::string heard;
    bool spanning = false;
    for (const auto& result : results) {
        for (const auto& segment : result->segments()) {
            heard += segment.text + "\n";
            spanning |= std::regex_search(segment.text, std::regex("young man.*[Qq]ueen"));
        }
    }
    ASSERT_TRUE(spanning) << "the engine no longer hears both voices as one line:\n" << heard;

    const auto entries = labelling()->diarizedEntries(
        results, {.source = "mic", .chunkPaths = track.chunkPaths, .textSanitizer = sanitizer},
        [] { return std::vector<TranscriptEntry>{}; }, {});
    std::string transcript;
    for (const auto& entry : entries)
        transcript += entry.line + "\n";
    // The player names cards; the reader never says "of", a card or a suit.
    const std::regex line(R"(\[MIC (SPEAKER_0[01]) [0-9]{2}:[0-9]{2}:[0-9]{2}\] (.+))");
    const std::regex cardWords(R"(\b(of|queen|ten|four|five|seven|eight|spades|hearts|[0-9])\b)",
                               std::regex::icase);
    std::map<bool, std::set<std::string>> speakersByVoice;
    std::optional<float> readerPart, playerPart;
    for (const auto& entry : entries) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(entry.line, match, line)) << transcript;
        const bool player = std::regex_search(entry.text, cardWords);
        speakersByVoice[player].insert(match[1]);
        if (entry.text.find("young man") != std::string::npos)
            readerPart = entry.startTime;
        if (std::regex_search(entry.text, std::regex("[Qq]ueen")))
            playerPart = entry.startTime;
    }
    EXPECT_EQ(speakersByVoice[false].size(), 1u) << "the reader is one speaker:\n" << transcript;
    EXPECT_EQ(speakersByVoice[true].size(), 1u) << "the player is one speaker:\n" << transcript;
    EXPECT_NE(speakersByVoice[false], speakersByVoice[true]) << transcript;
    ASSERT_TRUE(readerPart && playerPart) << transcript;
    EXPECT_LT(*readerPart, 21.0f) << transcript;
    EXPECT_NEAR(*playerPart, 22.6f, 0.5f) << "the player's line starts with the player:\n" << transcript;
}

} // namespace
} // namespace velnote
