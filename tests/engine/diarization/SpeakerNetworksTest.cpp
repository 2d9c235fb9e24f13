// The speaker networks on small generated model files: batching, the recurrent state, and the
// engine's own error for damaged files and bad input.

#include "engine/diarization/DiarithError.h"
#include "engine/diarization/networks/NetworkFiles.h"
#include "engine/diarization/networks/SpeakerEncoderNetwork.h"
#include "engine/diarization/networks/SpeechActivityNetwork.h"
#include "platform/fs/Files.h"
#include "platform/ml/generator/ModelGenerator.h"
#include "platform/ml/model/ModelWriter.h"
#include "support/Refusal.h"
#include "support/TempDir.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <tuple>

namespace diarith {
namespace {

namespace fs = std::filesystem;
namespace ml = velnote::platform::ml;
using testing::expectRefused;

const ml::SpeakerEncoderConfig kEncoder{.melCount = 4,
                                        .fftLength = 16,
                                        .hopLength = 8,
                                        .windowFrames = 6,
                                        .hiddenWidth = 8,
                                        .layerCount = 2,
                                        .embeddingLength = 5};
const ml::SpeechActivityConfig kActivity{
    .chunkSamples = 32, .contextSamples = 4, .fftLength = 16, .hopLength = 8, .hiddenWidth = 8};

std::vector<float> noise(std::size_t count, std::uint32_t seed) {
    std::vector<float> values(count);
    for (auto& v : values) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return values;
}

class SpeakerNetworksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ml::writeModelFile(encoderFile_, kEncoder, ml::randomWeights(kEncoder, 7));
        ml::writeModelFile(activityFile_, kActivity, ml::randomWeights(kActivity, 7));
    }

    velnote::testing::TempDir folder_;
    const fs::path encoderFile_ = folder_ / ml::kSpeakerEncoderFile;
    const fs::path activityFile_ = folder_ / ml::kSpeechActivityFile;
};

TEST_F(SpeakerNetworksTest, BatchedWindowsOnSeveralThreadsMatchEachWindowAlone) {
    const auto encoder = SpeakerEncoderNetwork::load(encoderFile_, 4);
    const auto mel = encoder->melFrames(noise(8 * 600, 1)); // 601 frames
    std::vector<std::int64_t> starts;
    for (std::int64_t s = 0; s + 6 <= 601; s += 7)
        starts.push_back(s);
    const auto batched = encoder->embedWindows(mel, starts);
    ASSERT_EQ(batched.size(), starts.size() * 5);
    for (std::size_t w = 0; w < starts.size(); w += 13) {
        const auto alone =
            encoder->embed(std::span(mel).subspan(static_cast<std::size_t>(starts[w]) * 4, 6 * 4));
        double length = 0;
        for (std::size_t k = 0; k < 5; ++k) {
            EXPECT_NEAR(batched[w * 5 + k], alone[k], 1e-5f) << "window " << w;
            length += alone[k] * alone[k];
        }
        EXPECT_TRUE(std::abs(length - 1.0) < 1e-5 || length == 0.0);
    }
    // Shorter windows likewise.
    const auto shorter = encoder->embedWindows(mel, starts, 3);
    ASSERT_EQ(shorter.size(), starts.size() * 5);
    for (std::size_t w = 0; w < starts.size(); w += 13) {
        const std::int64_t first[] = {0};
        const auto alone = encoder->embedWindows(
            std::span(mel).subspan(static_cast<std::size_t>(starts[w]) * 4, 3 * 4), first, 3);
        for (std::size_t k = 0; k < 5; ++k)
            EXPECT_NEAR(shorter[w * 5 + k], alone[k], 1e-5f) << "window " << w;
    }
}

TEST_F(SpeakerNetworksTest, ActivityStateRunsOnAcrossBlocksOfChunks) {
    const auto network = SpeechActivityNetwork::load(activityFile_, 2);
    // More chunks than one graph takes, so the recurrent state crosses block boundaries.
    const auto audio = noise(32 * 4200 + 5, 2);
    const auto all = network->speechProbabilities(audio);
    ASSERT_EQ(all.size(), 4201u);
    const auto prefix = network->speechProbabilities(std::span(audio).first(32 * 4100));
    ASSERT_EQ(prefix.size(), 4100u);
    for (std::size_t k = 0; k < prefix.size(); k += 97)
        EXPECT_NEAR(prefix[k], all[k], 1e-6f) << k;
    EXPECT_TRUE(network->speechProbabilities({}).empty());
    // The blocks made ahead on other threads give what one thread gives, to the bit.
    for (const int threads : {1, 5})
        EXPECT_EQ(SpeechActivityNetwork::load(activityFile_, threads)->speechProbabilities(audio), all)
            << threads << " threads";
}

TEST_F(SpeakerNetworksTest, WindowsMelFramesOnSeveralThreadsMatchEachWindowAlone) {
    const auto encoder = SpeakerEncoderNetwork::load(encoderFile_, 4);
    const auto audio = noise(8 * 300, 4);
    std::vector<std::span<const float>> windows;
    for (std::size_t start = 0; start + 48 <= audio.size(); start += 17)
        windows.push_back(std::span(audio).subspan(start, 48));
    for (const auto band :
         {SpeakerEncoderNetwork::Band::asRecorded, SpeakerEncoderNetwork::Band::telephoneLine}) {
        const auto each = encoder->melFramesOfWindows(windows, band);
        ASSERT_EQ(each.size(), windows.size());
        for (std::size_t w = 0; w < windows.size(); ++w)
            EXPECT_EQ(each[w], encoder->melFrames(windows[w], band)) << "window " << w;
    }
    // A long stretch's blocks of frames, made side by side, give what one thread gives.
    const auto longer = noise(8 * 3000, 5);
    EXPECT_EQ(encoder->melFrames(longer), SpeakerEncoderNetwork::load(encoderFile_, 1)->melFrames(longer));
    auto broken = audio;
    broken[700] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::span<const float>> some = {std::span(audio).first(48),
                                                      std::span(broken).subspan(680, 48)};
    expectRefused([&] { encoder->melFramesOfWindows(some); }, "not finite");
}

// Overwrites the bytes of the first float equal to `marker` in `file` with `value`.
void replaceFloat(const fs::path& file, float marker, float value) {
    std::string bytes = velnote::platform::readFile(file);
    char from[4], to[4];
    std::memcpy(from, &marker, 4);
    std::memcpy(to, &value, 4);
    const auto at = bytes.find(std::string(from, 4));
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 4, std::string(to, 4));
    velnote::platform::writeFileAtomically(file, bytes);
}

TEST_F(SpeakerNetworksTest, DamagedFilesAreTheEnginesErrorAndLoadNothing) {
    const std::string whole = velnote::platform::readFile(encoderFile_);
    const std::vector<testing::FileDamage> damages{
        {"missing", [](const fs::path& f) { fs::remove(f); }},
        {"truncated",
         [&](const fs::path& f) {
             velnote::platform::writeFileAtomically(f, whole.substr(0, whole.size() / 2));
         }},
        {"altered architecture",
         [&](const fs::path& f) {
             std::string bytes = whole;
             bytes.replace(bytes.find("speaker_encoder"), 15, "speaker_encodeX");
             velnote::platform::writeFileAtomically(f, bytes);
         }},
        {"NaN weight",
         [](const fs::path& f) {
             auto weights = ml::randomWeights(kEncoder, 7);
             for (auto& tensor : weights) {
                 if (tensor.name == "linear.bias")
                     tensor = ml::WeightTensor::of("linear.bias", {5}, {1234.5f, 0, 0, 0, 0});
             }
             ml::writeModelFile(f, kEncoder, weights);
             replaceFloat(f, 1234.5f, std::numeric_limits<float>::quiet_NaN());
         }},
        {"another network",
         [&](const fs::path& f) { fs::copy_file(activityFile_, f, fs::copy_options::overwrite_existing); }},
    };
    testing::expectDamagedFilesRefused(encoderFile_, whole, damages,
                                       [](const fs::path& f) { return SpeakerEncoderNetwork::load(f); });
}

TEST_F(SpeakerNetworksTest, BadInputIsRefusedNamingIt) {
    const auto encoder = SpeakerEncoderNetwork::load(encoderFile_, 1);
    const auto activity = SpeechActivityNetwork::load(activityFile_, 1);
    const auto mel = encoder->melFrames(noise(80, 3)); // 11 frames
    const std::int64_t outside[] = {6}, negative[] = {-1};
    expectRefused([&] { encoder->embedWindows(mel, outside); }, "frame 6");
    expectRefused([&] { encoder->embedWindows(mel, negative); }, "frame -1");
    expectRefused([&] { encoder->embedWindows(std::span(mel).first(5), {}); }, "whole rows");
    expectRefused([&] { encoder->embedWindows(mel, {}, -1); }, "one frame");
    const std::int64_t late[] = {9};
    expectRefused([&] { encoder->embedWindows(mel, late, 3); }, "frame 9");
    expectRefused([&] { encoder->embed(std::span(mel).first(8)); }, "6 frames");
    expectRefused([&] { encoder->embedSpeech(noise(80, 3), 0); }, "step");
    auto broken = noise(80, 3);
    broken[17] = std::numeric_limits<float>::infinity();
    expectRefused([&] { encoder->melFrames(broken); }, "not finite");
    expectRefused([&] { activity->speechProbabilities(broken); }, "not finite");
    auto brokenMel = mel;
    brokenMel[3] = std::numeric_limits<float>::quiet_NaN();
    expectRefused([&] { encoder->embedWindows(brokenMel, {}); }, "not finite");
}

// Through the line's band (300–3400 Hz) the mel frames keep a voice's 1 kHz and lose its 6 kHz,
// and each band keeps of a sound even within it the share lineBandShares() gives.
TEST_F(SpeakerNetworksTest, MelFramesThroughTheLineKeepOnlyItsBand) {
    const auto encoder = SpeakerEncoderNetwork::load(encoderFile_, 1);
    const auto tone = [](double hertz) {
        std::vector<float> out(16 * 40);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) /
                                                       SpeakerEncoderNetwork::kSampleRate));
        return out;
    };
    const auto total = [](const std::vector<float>& mel) {
        double sum = 0.0;
        for (float v : mel)
            sum += v;
        return sum;
    };
    using Band = SpeakerEncoderNetwork::Band;
    for (const auto& [hertz, lowest, highest] :
         std::vector<std::tuple<double, double, double>>{{1000.0, 0.85, 1.0}, {6000.0, 0.0, 0.05}}) {
        const auto audio = tone(hertz);
        const auto recorded = encoder->melFrames(audio);
        const auto line = encoder->melFrames(audio, Band::telephoneLine);
        ASSERT_EQ(line.size(), recorded.size());
        EXPECT_GE(total(line), lowest * total(recorded)) << hertz;
        EXPECT_LE(total(line), highest * total(recorded)) << hertz;
    }
    // White noise is even within each band: what each band keeps of it is that band's share.
    const auto white = noise(16 * 2000, 9);
    const auto recorded = encoder->melFrames(white);
    const auto line = encoder->melFrames(white, Band::telephoneLine);
    const auto& shares = encoder->lineBandShares();
    ASSERT_EQ(shares.size(), 4u);
    for (std::size_t band = 0; band < shares.size(); ++band) {
        double kept = 0.0, all = 0.0;
        for (std::size_t i = band; i < line.size(); i += shares.size()) {
            kept += line[i];
            all += recorded[i];
        }
        EXPECT_NEAR(kept / all, shares[band], 0.05) << band;
    }
}

TEST_F(SpeakerNetworksTest, ShortSpeechIsOneWindowAndNoAudioNoEmbedding) {
    const auto encoder = SpeakerEncoderNetwork::load(encoderFile_, 1);
    EXPECT_TRUE(encoder->embedSpeech({}).empty());
    for (std::size_t samples : {1u, 7u, 9u, 30u}) {
        const auto embedding = encoder->embedSpeech(noise(samples, 5));
        ASSERT_EQ(embedding.size(), 5u) << samples;
        for (float v : embedding)
            EXPECT_TRUE(std::isfinite(v));
    }
}

TEST_F(SpeakerNetworksTest, FinderTakesTheUsersCopyFirstAndOnlyWhenBothFilesAreThere) {
    velnote::testing::TempDir user, resources;
    const velnote::testing::ScopedEnv env("VELNOTE_RESOURCES_DIR", resources.path().c_str());
    const auto folders = speakerNetworkFolders(user.path());
    ASSERT_GE(folders.size(), 2u);
    EXPECT_EQ(folders[0], user / kSpeakerNetworksFolder);
    EXPECT_EQ(folders[1], resources / kSpeakerNetworksFolder);

    const fs::path copy = user / kSpeakerNetworksFolder;
    fs::create_directories(copy);
    fs::copy_file(encoderFile_, copy / ml::kSpeakerEncoderFile);
    const auto withoutActivity = speakerNetworksOnDisk(user.path());
    EXPECT_TRUE(!withoutActivity || withoutActivity->speakerEncoder.parent_path() != copy);
    fs::copy_file(activityFile_, copy / ml::kSpeechActivityFile);
    const auto found = findSpeakerNetworks(user.path());
    EXPECT_EQ(found.speakerEncoder, copy / ml::kSpeakerEncoderFile);
    EXPECT_EQ(found.speechActivity, copy / ml::kSpeechActivityFile);
}

} // namespace
} // namespace diarith
