// The speaker verifier on its real weights against a numpy reference (reference/speaker_verifier:
// reference.py, and the MFCC frames and embeddings it computed from the same weights for three of
// the recorded voices' clips).

#include "engine/diarization/networks/SpeakerVerifierNetwork.h"
#include "engine/diarization/support/RecordedVoices.h"
#include "engine/speech/support/SpeechCorpus.h"
#include "platform/fs/Files.h"
#include "platform/ml/convert/SpeakerNetworkConverter.h"
#include "support/Cosine.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace diarith {
namespace {

namespace fs = std::filesystem;
using testing::cosine;
namespace ml = velnote::platform::ml;
using vocalith::testing::dependencyCache;

const fs::path kVerifierReference =
    fs::path(VELNOTE_TEST_DATA_DIR) / "../engine/diarization/reference/speaker_verifier";

std::vector<float> referenceFloats(const std::string& name) {
    const std::string bytes = velnote::platform::readFile(kVerifierReference / name);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

class SpeakerVerifierModelTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const auto models = dependencyCache() / "models";
        const fs::path weights = models / "speaker-verifier/ASV_model.safetensors";
        if (!fs::exists(models / "speaker-verifier/.complete") || !fs::exists(weights) ||
            !testing::recordedVoicesAreFetched())
            return;
        folder_ = new velnote::testing::TempDir;
        ml::convertSpeakerVerifier(weights, file());
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override {
        if (folder_ == nullptr)
            GTEST_SKIP() << "the speaker verifier's weights are not in " << dependencyCache()
                         << " (or the recorded voices are not): run scripts/fetch-models";
    }
    static fs::path file() { return *folder_ / ml::kSpeakerVerifierFile; }

  private:
    static inline velnote::testing::TempDir* folder_ = nullptr;
};

const char* const kVerifierClips[] = {"june_clean_3", "irina_line_5", "carlo_clean_0"};

// The clip the reference was given: clip 3 of June's first 60, clip 5 of Irina's through a telephone
// line, clip 0 of Carlo's, each trimmed to its speech.
std::vector<float> clipAudio(const std::string& clip) {
    const auto pick = [](const std::string& voice, std::size_t index, bool line) {
        auto clips = testing::recordedVoice(voice, 60);
        return testing::trimmed(line ? testing::telephoneLine(clips) : clips).at(index).samples;
    };
    if (clip == "june_clean_3")
        return pick(testing::kJune, 3, false);
    if (clip == "irina_line_5")
        return pick(testing::kIrina, 5, true);
    return pick(testing::kCarlo, 0, false);
}

TEST_F(SpeakerVerifierModelTest, MfccFramesMatchTheReference) {
    const auto network = SpeakerVerifierNetwork::load(file());
    for (const std::string clip : kVerifierClips) {
        SCOPED_TRACE(clip);
        const auto mfcc = network->mfccFrames(clipAudio(clip));
        const auto expected = referenceFloats(clip + ".mfcc.f32");
        ASSERT_EQ(mfcc.size(), expected.size());
        float worst = 0.0f;
        for (std::size_t i = 0; i < expected.size(); ++i)
            worst = std::max(worst, std::abs(mfcc[i] - expected[i]) / std::max(1.0f, std::abs(expected[i])));
        EXPECT_LT(worst, 1e-3f);
    }
}

TEST_F(SpeakerVerifierModelTest, EmbeddingsOfClipsAndWindowsMatchTheReference) {
    const auto network = SpeakerVerifierNetwork::load(file());
    for (const std::string clip : kVerifierClips) {
        SCOPED_TRACE(clip);
        const auto audio = clipAudio(clip);
        const auto whole = network->embed(audio);
        EXPECT_GE(cosine(whole, referenceFloats(clip + ".embedding.f32")), 0.9995f);
        const auto expected = referenceFloats(clip + ".window.embedding.f32");
        const std::int64_t first[] = {0};
        const auto window = static_cast<std::int64_t>(audio.size()) >= network->windowSamples()
                                ? network->embedWindows(audio, first)
                                : network->embed(audio); // the reference's window is the whole clip
        EXPECT_GE(cosine(window, expected), 0.9995f);
    }
}

TEST_F(SpeakerVerifierModelTest, BatchedWindowsMatchEachWindowAlone) {
    const auto network = SpeakerVerifierNetwork::load(file(), 3);
    const auto audio = clipAudio("june_clean_3");
    std::vector<std::int64_t> starts;
    for (std::int64_t s = 0; s + network->windowSamples() <= static_cast<std::int64_t>(audio.size());
         s += 6400)
        starts.push_back(s);
    const auto batched = network->embedWindows(audio, starts);
    const auto e = static_cast<std::size_t>(network->embeddingLength());
    ASSERT_EQ(batched.size(), starts.size() * e);
    for (std::size_t w = 0; w < starts.size(); ++w) {
        const auto alone = network->embed(std::span(audio).subspan(
            static_cast<std::size_t>(starts[w]), static_cast<std::size_t>(network->windowSamples())));
        EXPECT_GE(cosine({batched.begin() + w * e, batched.begin() + (w + 1) * e}, alone), 0.99999f) << w;
    }
}

} // namespace
} // namespace diarith
