// The speaker verifier on a small generated model file: windows batched on several threads, the
// MFCC front end's independence of the recording level, and the engine's own error for damaged
// files and bad input.

#include "engine/diarization/DiarithError.h"
#include "engine/diarization/networks/NetworkFiles.h"
#include "engine/diarization/networks/SpeakerVerifierNetwork.h"
#include "engine/diarization/pipeline/SpeakerNetworksOnDisk.h"
#include "platform/fs/Files.h"
#include "platform/ml/generator/ModelGenerator.h"
#include "platform/ml/model/ModelWriter.h"
#include "support/Refusal.h"
#include "support/TempDir.h"

#include <cmath>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>

namespace diarith {
namespace {

namespace fs = std::filesystem;
namespace ml = velnote::platform::ml;
using testing::expectRefused;

// A speaker encoder of the smallest shape: another network's file, and the verifier's neighbour.
const ml::SpeakerEncoderConfig kOneLayerEncoder{.melCount = 4,
                                                .fftLength = 16,
                                                .hopLength = 8,
                                                .windowFrames = 6,
                                                .hiddenWidth = 8,
                                                .layerCount = 1,
                                                .embeddingLength = 5};

const ml::SpeakerVerifierConfig kVerifier{.mfccCount = 6,
                                          .melCount = 10,
                                          .fftLength = 32,
                                          .hopLength = 16,
                                          .windowSamples = 336,
                                          .stemWidth = 4,
                                          .stageWidths = {4, 4, 8, 8},
                                          .stageBlocks = {1, 2, 1, 1},
                                          .baseWidth = 40,
                                          .scale = 3,
                                          .expansion = 2,
                                          .seReduction = 4,
                                          .attentionWidth = 6,
                                          .embeddingLength = 5};

std::vector<float> verifierNoise(std::size_t count, std::uint32_t seed) {
    std::vector<float> values(count);
    for (auto& v : values) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return values;
}

class SpeakerVerifierTest : public ::testing::Test {
  protected:
    void SetUp() override { ml::writeModelFile(file_, kVerifier, ml::randomWeights(kVerifier, 3)); }

    velnote::testing::TempDir folder_;
    const fs::path file_ = folder_ / ml::kSpeakerVerifierFile;
};

TEST_F(SpeakerVerifierTest, BatchedWindowsOnSeveralThreadsMatchEachWindowAlone) {
    const auto network = SpeakerVerifierNetwork::load(file_, 3);
    const auto audio = verifierNoise(4000, 1);
    // Several batches, the last one short; windows three hops apart share most of their frames, the
    // others few, and the starts come out of order.
    std::vector<std::int64_t> starts;
    for (std::int64_t s = 0; s + 336 <= 4000; s += 157)
        starts.push_back(s);
    for (std::int64_t s = 3600; s >= 0; s -= 48 * 7)
        starts.push_back(s);
    for (const std::int64_t samples : {std::int64_t{0}, std::int64_t{100}}) {
        const std::int64_t length = samples == 0 ? 336 : samples;
        const auto batched = network->embedWindows(audio, starts, samples);
        ASSERT_EQ(batched.size(), starts.size() * 5);
        for (std::size_t w = 0; w < starts.size(); ++w) {
            const auto alone = network->embed(std::span(audio).subspan(static_cast<std::size_t>(starts[w]),
                                                                       static_cast<std::size_t>(length)));
            double norm = 0.0;
            for (std::size_t k = 0; k < 5; ++k) {
                EXPECT_NEAR(batched[w * 5 + k], alone[k], 1e-5f) << "window " << w << " of " << length;
                norm += alone[k] * alone[k];
            }
            EXPECT_NEAR(norm, 1.0, 1e-5);
        }
    }
}

// The frames are decibels less their mean and floored relative to the loudest band: a recording
// ten times as loud gives the same frames.
TEST_F(SpeakerVerifierTest, MfccFramesDoNotDependOnTheLevel) {
    const auto network = SpeakerVerifierNetwork::load(file_, 1);
    auto audio = verifierNoise(1000, 2);
    std::fill(audio.begin() + 300, audio.begin() + 600, 0.0f); // silence meets the floor
    const auto mfcc = network->mfccFrames(audio);
    ASSERT_EQ(mfcc.size(), (1 + 1000 / 16) * 6u);
    for (std::size_t k = 0; k < 6; ++k) {
        double mean = 0.0;
        for (std::size_t i = k; i < mfcc.size(); i += 6)
            mean += mfcc[i];
        EXPECT_NEAR(mean / (1 + 1000 / 16), 0.0, 1e-4) << k;
    }
    for (float& v : audio)
        v *= 10.0f;
    const auto louder = network->mfccFrames(audio);
    ASSERT_EQ(louder.size(), mfcc.size());
    for (std::size_t i = 0; i < mfcc.size(); ++i)
        EXPECT_NEAR(louder[i], mfcc[i], 2e-3f * std::max(1.0f, std::abs(mfcc[i]))) << i;
    EXPECT_TRUE(network->mfccFrames({}).empty());
}

TEST_F(SpeakerVerifierTest, DamagedFilesAreTheEnginesErrorAndLoadNothing) {
    const std::string whole = velnote::platform::readFile(file_);
    const std::vector<testing::FileDamage> damages{
        {"missing", [](const fs::path& f) { fs::remove(f); }},
        {"truncated",
         [&](const fs::path& f) {
             velnote::platform::writeFileAtomically(f, whole.substr(0, whole.size() / 2));
         }},
        {"another network",
         [](const fs::path& f) {
             ml::writeModelFile(f, kOneLayerEncoder, ml::randomWeights(kOneLayerEncoder, 1));
         }},
    };
    testing::expectDamagedFilesRefused(file_, whole, damages,
                                       [](const fs::path& f) { return SpeakerVerifierNetwork::load(f); });
}

// The verifier only sharpens the count: one that cannot be loaded or looked at is left out, as
// one never fetched is, and the other two networks still label the recording.
TEST_F(SpeakerVerifierTest, ADamagedVerifierIsLeftOutAndTheOtherNetworksLoad) {
    const ml::SpeechActivityConfig activity{
        .chunkSamples = 32, .contextSamples = 4, .fftLength = 16, .hopLength = 8, .hiddenWidth = 8};
    const velnote::testing::TempDir user;
    const fs::path folder = user / kSpeakerNetworksFolder;
    fs::create_directories(folder);
    ml::writeModelFile(folder / ml::kSpeakerEncoderFile, kOneLayerEncoder,
                       ml::randomWeights(kOneLayerEncoder, 1));
    ml::writeModelFile(folder / ml::kSpeechActivityFile, activity, ml::randomWeights(activity, 1));
    const std::string whole = velnote::platform::readFile(file_);
    struct Case {
        const char* name;
        std::string bytes;
        bool judged;
    };
    const std::vector<Case> cases{
        {"whole", whole, true},
        {"truncated", whole.substr(0, whole.size() / 2), false},
        {"empty", "", false},
        {"another network", velnote::platform::readFile(folder / ml::kSpeakerEncoderFile), false},
    };
    for (const auto& c : cases) {
        velnote::platform::writeFileAtomically(folder / ml::kSpeakerVerifierFile, c.bytes);
        const auto networks = loadSpeakerNetworks(user.path());
        EXPECT_TRUE(networks.activity && networks.encoder) << c.name;
        EXPECT_EQ(networks.judge != nullptr, c.judged) << c.name;
    }
    // A link that leads back to itself cannot even be looked at.
    fs::remove(folder / ml::kSpeakerVerifierFile);
    fs::create_symlink(ml::kSpeakerVerifierFile, folder / ml::kSpeakerVerifierFile);
    const auto networks = loadSpeakerNetworks(user.path());
    EXPECT_TRUE(networks.activity && networks.encoder && !networks.judge);
}

TEST_F(SpeakerVerifierTest, BadInputIsRefusedNamingIt) {
    const auto network = SpeakerVerifierNetwork::load(file_, 1);
    const auto audio = verifierNoise(1000, 4);
    auto broken = audio;
    broken[500] = std::numeric_limits<float>::quiet_NaN();
    const std::int64_t first[] = {0}, late[] = {700}, negative[] = {-1};
    expectRefused([&] { network->mfccFrames(broken); }, "not finite");
    expectRefused([&] { network->embed(broken); }, "not finite");
    expectRefused([&] { network->embedWindows(broken, first); }, "not finite");
    expectRefused([&] { network->embed(std::span(audio).first(31)); }, "one frame");
    expectRefused([&] { network->embedWindows(audio, first, 31); }, "one frame");
    expectRefused([&] { network->embedWindows(audio, late); }, "sample 700");
    expectRefused([&] { network->embedWindows(audio, negative); }, "sample -1");
    EXPECT_EQ(network->embed(std::span(audio).first(32)).size(), 5u); // one frame is enough
    EXPECT_TRUE(network->embedWindows(audio, {}).empty());
}

} // namespace
} // namespace diarith
