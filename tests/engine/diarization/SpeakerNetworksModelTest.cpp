// The speaker networks on their real weights (scripts/fetch-models) and recorded speech: both
// against numpy references (reference/, computed from the same weights and clip), voices told
// apart, speech told from silence.

#include "engine/diarization/networks/SpeakerEncoderNetwork.h"
#include "engine/diarization/networks/SpeechActivityNetwork.h"
#include "engine/speech/audio/AudioProcessor.h"
#include "engine/speech/support/SpeechCorpus.h"
#include "platform/fs/Files.h"
#include "platform/json/Json.h"
#include "platform/ml/convert/SpeakerNetworkConverter.h"
#include "support/Cosine.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numeric>

namespace diarith {
namespace {

namespace fs = std::filesystem;
using testing::cosine;
namespace ml = velnote::platform::ml;
using vocalith::testing::dependencyCache;

const fs::path kReference = fs::path(VELNOTE_TEST_DATA_DIR) / "../engine/diarization/reference";

std::vector<float> floats(const velnote::platform::Json& array) {
    std::vector<float> values;
    for (const auto& v : array)
        values.push_back(v.get<float>());
    return values;
}

std::vector<float> recording(const std::string& name) {
    return vocalith::AudioProcessor::loadAudioAsFloatArray((dependencyCache() / "speech" / name).string());
}

class SpeakerNetworksModelTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const auto models = dependencyCache() / "models";
        if (!fs::exists(models / "speaker-encoder/.complete") ||
            !fs::exists(models / "voice-activity/.complete") || !vocalith::testing::speechIsFetched())
            return;
        folder_ = new velnote::testing::TempDir;
        ml::convertSpeakerEncoder(models / "speaker-encoder/pretrained.safetensors", encoderFile());
        ml::convertSpeechActivity(models / "voice-activity/silero_vad_16k.safetensors", activityFile());
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override {
        if (folder_ == nullptr)
            GTEST_SKIP() << "the speaker network weights or the recordings are not in " << dependencyCache()
                         << ": run scripts/fetch-models";
    }

    static fs::path encoderFile() { return *folder_ / ml::kSpeakerEncoderFile; }
    static fs::path activityFile() { return *folder_ / ml::kSpeechActivityFile; }

  private:
    static inline velnote::testing::TempDir* folder_ = nullptr;
};

TEST_F(SpeakerNetworksModelTest, EncoderMatchesTheNumpyReferenceOnARecordedClip) {
    const auto reference = velnote::platform::parseJson(
        velnote::platform::readFile(kReference / "speaker_encoder_reference.json"));
    const auto encoder = SpeakerEncoderNetwork::load(encoderFile());
    const auto audio = recording(reference.at("clip").get<std::string>());

    const auto mel = encoder->melFrames(audio);
    ASSERT_EQ(mel.size() / 40, reference.at("frames").get<std::size_t>());
    const auto referenceMel = floats(reference.at("first_frame_mel"));
    for (std::size_t band = 0; band < referenceMel.size(); ++band)
        EXPECT_NEAR(mel[40 + band], referenceMel[band], 1e-4f * std::max(1.0f, referenceMel[band])) << band;

    const auto firstWindow = encoder->embed(std::span(mel).first(160 * 40));
    EXPECT_GT(cosine(firstWindow, floats(reference.at("first_window"))), 0.9999f);
    const auto embedding = encoder->embedSpeech(audio);
    const auto expected = floats(reference.at("embedding"));
    ASSERT_EQ(embedding.size(), expected.size());
    EXPECT_GT(cosine(embedding, expected), 0.9999f);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(embedding[i], expected[i], 2e-3f) << i;
}

TEST_F(SpeakerNetworksModelTest, EncoderPlacesOneReaderNearerHerselfThanAnotherVoice) {
    const auto encoder = SpeakerEncoderNetwork::load(encoderFile());
    const auto reader =
        encoder->embedSpeech(recording("librivox/sense_and_sensibility_01_austen_64kb-0870.wav"));
    const auto sameReader =
        encoder->embedSpeech(recording("librivox/sense_and_sensibility_01_austen_64kb-0920.wav"));
    std::vector<float> prompts;
    for (const char* name : {"prompts/agent-loginok.wav", "prompts/all-circuits-busy-now.wav",
                             "prompts/at-tone-time-exactly.wav"}) {
        const auto audio = recording(name);
        prompts.insert(prompts.end(), audio.begin(), audio.end());
    }
    const auto otherVoice = encoder->embedSpeech(prompts);
    EXPECT_GT(cosine(reader, sameReader), cosine(reader, otherVoice) + 0.2f);
    EXPECT_GT(cosine(reader, sameReader), 0.8f);
}

TEST_F(SpeakerNetworksModelTest, ActivityMatchesTheNumpyReferenceOnARecordedClip) {
    const auto reference = velnote::platform::parseJson(
        velnote::platform::readFile(kReference / "speech_activity_reference.json"));
    const auto network = SpeechActivityNetwork::load(activityFile());
    const auto probabilities =
        network->speechProbabilities(recording(reference.at("clip").get<std::string>()));
    const auto expected = floats(reference.at("probabilities"));
    ASSERT_EQ(probabilities.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(probabilities[k], expected[k], 1e-4f) << "chunk " << k;
}

TEST_F(SpeakerNetworksModelTest, ActivityIsHighOnSpeechAndLowOnSilence) {
    const auto network = SpeechActivityNetwork::load(activityFile());
    // Two seconds of silence, a read sentence, two seconds of silence.
    const auto speech = recording("librivox/sense_and_sensibility_01_austen_64kb-0870.wav");
    std::vector<float> audio(32000, 0.0f);
    audio.insert(audio.end(), speech.begin(), speech.end());
    audio.resize(audio.size() + 32000, 0.0f);

    const auto probabilities = network->speechProbabilities(audio);
    ASSERT_EQ(probabilities.size(), (audio.size() + 511) / 512);
    const auto chunkAt = [](double seconds) { return static_cast<std::size_t>(seconds * 16000 / 512); };
    const auto mean = [&](std::size_t from, std::size_t to) {
        return std::accumulate(probabilities.begin() + from, probabilities.begin() + to, 0.0f) /
               static_cast<float>(to - from);
    };
    EXPECT_LT(*std::max_element(probabilities.begin(), probabilities.begin() + chunkAt(1.9)), 0.1f);
    EXPECT_LT(*std::max_element(probabilities.end() - chunkAt(1.5), probabilities.end()), 0.1f);
    EXPECT_GT(mean(chunkAt(2.0), chunkAt(2.0 + speech.size() / 16000.0)), 0.6f);
    const auto silent = network->speechProbabilities(std::vector<float>(16000, 0.0f));
    EXPECT_LT(*std::max_element(silent.begin(), silent.end()), 0.1f);
}

} // namespace
} // namespace diarith
