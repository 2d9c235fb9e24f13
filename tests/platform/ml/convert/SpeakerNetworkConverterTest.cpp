#include "platform/ml/convert/SpeakerNetworkConverter.h"

#include "platform/ml/convert/ConversionError.h"
#include "platform/ml/model/ModelFile.h"
#include "support/CheckpointFixtures.h"
#include "support/TempDir.h"

#include <cmath>
#include <ggml.h>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <stop_token>

namespace velnote::platform::ml {
namespace {

namespace fs = std::filesystem;
using velnote::testing::FixtureTensor;
using velnote::testing::FixtureTensors;

FixtureTensor filled(std::vector<std::int64_t> shape) {
    std::int64_t count = 1;
    for (auto d : shape)
        count *= d;
    std::vector<float> values(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 0.01f * static_cast<float>(i % 17) - 0.08f;
    return {"F32", std::move(shape), std::move(values)};
}

// An encoder of 4 mel bands, two LSTM layers of 8 and embeddings of 5, as the training checkpoint
// names them (with its two similarity scalars, which the network does not use).
FixtureTensors encoderWeights() {
    FixtureTensors t;
    for (int layer = 0; layer < 2; ++layer) {
        const std::string n = std::to_string(layer);
        t["lstm.weight_ih_l" + n] = filled({32, layer == 0 ? 4 : 8});
        t["lstm.weight_hh_l" + n] = filled({32, 8});
        t["lstm.bias_ih_l" + n] = filled({32});
        t["lstm.bias_hh_l" + n] = filled({32});
    }
    t["linear.weight"] = filled({5, 8});
    t["linear.bias"] = filled({5});
    t["similarity_weight"] = filled({1});
    t["similarity_bias"] = filled({1});
    return t;
}

// A small verifier as its training checkpoint names it: convolutions without biases, each followed by
// a batch norm (the stem's last by "bn1"), the projection's linear layer by "projection.bn".
const SpeakerVerifierConfig kSmallVerifier{.stemWidth = 4,
                                           .stageWidths = {4, 4, 8, 8},
                                           .stageBlocks = {1, 2, 1, 1},
                                           .scale = 3,
                                           .seReduction = 4,
                                           .attentionWidth = 6,
                                           .embeddingLength = 5};

// The batch norm after `layer`, or none.
std::string normAfter(const std::string& layer) {
    const std::map<std::string, std::string> stem = {{"conv1.0", "conv1.1"},
                                                     {"conv1.3", "conv1.4"},
                                                     {"conv1.6", "bn1"},
                                                     {"projection.fc", "projection.bn"}};
    if (stem.contains(layer))
        return stem.at(layer);
    for (const auto& [from, to] :
         {std::pair{".conv1", ".bn1"}, {".conv3", ".bn3"}, {".downsample.1", ".downsample.2"}}) {
        if (layer.ends_with(from))
            return layer.substr(0, layer.size() - std::string(from).size()) + to;
    }
    if (const auto at = layer.find(".convs."); at != std::string::npos)
        return layer.substr(0, at) + ".bns." + layer.substr(at + 7);
    return "";
}

FixtureTensors verifierWeights() {
    FixtureTensors t;
    for (const auto& spec : tensorSpecs(kSmallVerifier)) {
        if (spec.name == "mel_filters")
            continue;
        const std::string layer = spec.name.substr(0, spec.name.rfind('.'));
        const std::string norm = normAfter(layer);
        if (spec.name.ends_with(".bias") && !norm.empty() && layer != "projection.fc")
            continue;
        t[spec.name] = filled(spec.shape);
        if (!norm.empty() && spec.name.ends_with(".weight")) {
            const std::int64_t outputs = spec.shape[0];
            for (const char* part : {"weight", "bias", "running_mean"})
                t[norm + "." + part] = filled({outputs});
            auto variance = filled({outputs});
            for (auto& v : variance.values)
                v += 0.5f;
            t[norm + ".running_var"] = variance;
        }
    }
    for (auto& v : t["stats_pooling.attention.2.running_var"].values)
        v += 0.5f;
    return t;
}

class SpeakerNetworkConverterTest : public ::testing::Test {
  protected:
    fs::path weights(const FixtureTensors& tensors) {
        const fs::path path = folder_ / ("weights" + std::to_string(count_++) + ".safetensors");
        velnote::testing::writeText(path, velnote::testing::safetensorsBytes(tensors));
        return path;
    }

    velnote::testing::TempDir folder_;
    const fs::path target_ = folder_ / "out" / kSpeakerEncoderFile;
    int count_ = 0;
};

TEST_F(SpeakerNetworkConverterTest, EncoderSizesComeFromItsWeights) {
    convertSpeakerEncoder(weights(encoderWeights()), target_);
    const auto file = ModelFile::load(target_);
    const auto& config = std::get<SpeakerEncoderConfig>(file->config());
    EXPECT_EQ(config.melCount, 4);
    EXPECT_EQ(config.hiddenWidth, 8);
    EXPECT_EQ(config.layerCount, 2);
    EXPECT_EQ(config.embeddingLength, 5);
    EXPECT_EQ(config.windowFrames, 160);
    EXPECT_EQ(file->tensor("mel_filters")->ne[0], 201);
}

// Each batch norm after a convolution or linear layer is folded in: weights scaled by gamma /
// sqrt(var + 1e-5) per output, the bias (the layer's own, or none) moved by the mean and beta; the
// attention's batch norm after a ReLU is kept as it is.
TEST_F(SpeakerNetworkConverterTest, VerifierSizesComeFromItsWeightsAndItsBatchNormsFoldIn) {
    const FixtureTensors source = verifierWeights();
    const fs::path target = folder_ / "out" / kSpeakerVerifierFile;
    convertSpeakerVerifier(weights(source), target);
    const auto file = ModelFile::load(target);
    const auto& config = std::get<SpeakerVerifierConfig>(file->config());
    EXPECT_EQ(config.stemWidth, 4);
    EXPECT_EQ(config.stageWidths, kSmallVerifier.stageWidths);
    EXPECT_EQ(config.stageBlocks, kSmallVerifier.stageBlocks);
    EXPECT_EQ(config.scale, 3);
    EXPECT_EQ(config.seReduction, 4);
    EXPECT_EQ(config.attentionWidth, 6);
    EXPECT_EQ(config.embeddingLength, 5);
    const auto values = [&](const std::string& name) {
        const ggml_tensor* t = file->tensor(name);
        const auto* data = static_cast<const float*>(t->data);
        return std::vector<float>(data, data + ggml_nelements(t));
    };
    for (const std::string layer : {"layer2.0.convs.1", "conv1.6", "projection.fc"}) {
        SCOPED_TRACE(layer);
        const std::string norm = normAfter(layer);
        const auto& w = source.at(layer + ".weight").values;
        const auto& gamma = source.at(norm + ".weight").values;
        const auto& beta = source.at(norm + ".bias").values;
        const auto& mean = source.at(norm + ".running_mean").values;
        const auto& variance = source.at(norm + ".running_var").values;
        const auto weight = values(layer + ".weight"), bias = values(layer + ".bias");
        ASSERT_EQ(weight.size(), w.size());
        const std::size_t row = w.size() / gamma.size();
        for (std::size_t o = 0; o < gamma.size(); ++o) {
            const double scale = gamma[o] / std::sqrt(variance[o] + 1e-5);
            const double own = layer == "projection.fc" ? source.at(layer + ".bias").values[o] : 0.0;
            EXPECT_NEAR(bias[o], (own - mean[o]) * scale + beta[o], 1e-6) << o;
            for (std::size_t k = o * row; k < (o + 1) * row; ++k)
                EXPECT_NEAR(weight[k], w[k] * scale, 1e-6) << k;
        }
    }
    EXPECT_EQ(values("stats_pooling.attention.2.running_var"),
              source.at("stats_pooling.attention.2.running_var").values);
    auto incomplete = source;
    incomplete.erase("layer3.0.bns.0.running_var");
    EXPECT_THROW(convertSpeakerVerifier(weights(incomplete), folder_ / "other.gguf"), ConversionError);
    // A layer of no channels, its batch norm as empty: nothing to fold, and no row length to divide by.
    auto empty = source;
    empty["conv1.3.weight"] = filled({0, 4, 3, 3});
    for (const char* part : {"weight", "bias", "running_mean", "running_var"})
        empty[std::string("conv1.4.") + part] = filled({0});
    EXPECT_THROW(convertSpeakerVerifier(weights(empty), folder_ / "other.gguf"), ConversionError);
    EXPECT_FALSE(fs::exists(folder_ / "other.gguf"));
}

TEST_F(SpeakerNetworkConverterTest, IncompleteWeightsAreRefusedAndWriteNothing) {
    auto missing = encoderWeights();
    missing.erase("linear.bias");
    auto misshapen = encoderWeights();
    misshapen["lstm.weight_hh_l1"] = filled({32, 7});
    auto noLayers = encoderWeights();
    noLayers.erase("lstm.weight_ih_l0");
    auto notFinite = encoderWeights();
    notFinite["lstm.bias_hh_l1"].values[3] = std::nanf("");
    for (const auto& tensors : {missing, misshapen, noLayers, notFinite}) {
        const fs::path path = weights(tensors);
        try {
            convertSpeakerEncoder(path, target_);
            ADD_FAILURE() << "converted";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.code(), ConversionError::Code::incompleteWeights) << e.what();
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(target_));
    }
    // The voice activity network's weights are not an encoder's, nor the other way round.
    EXPECT_THROW(convertSpeechActivity(weights(encoderWeights()), folder_ / kSpeechActivityFile),
                 ConversionError);
    EXPECT_FALSE(fs::exists(folder_ / kSpeechActivityFile));
}

TEST_F(SpeakerNetworkConverterTest, SizesBeyondTheRuntimeAreRefusedAtTheWeights) {
    // An empty input matrix claiming a million mel bands: its filter bank alone would take 800 MB.
    auto bands = encoderWeights();
    bands["lstm.weight_ih_l0"] = filled({0, 1 << 20});
    const fs::path path = weights(bands);
    try {
        convertSpeakerEncoder(path, target_);
        ADD_FAILURE() << "converted";
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.code(), ConversionError::Code::incompleteWeights);
        EXPECT_NE(std::string(e.what()).find(path.filename().string() + ": mel_count"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(fs::exists(target_));
}

TEST_F(SpeakerNetworkConverterTest, CommandReportsUsageAndFailure) {
    std::ostringstream out, err;
    const char* tooFew[] = {"velnote-convert-speaker-networks", "a"};
    EXPECT_EQ(runConvertSpeakerNetworksCommand(tooFew, out, err), 2);
    const std::string missing = (folder_ / "missing.safetensors").string();
    const std::string dest = (folder_ / "dest").string();
    const char* absent[] = {"velnote-convert-speaker-networks", missing.c_str(), missing.c_str(),
                            dest.c_str()};
    EXPECT_EQ(runConvertSpeakerNetworksCommand(absent, out, err), 1);
    EXPECT_NE(err.str().find("missing.safetensors"), std::string::npos);
}

TEST_F(SpeakerNetworkConverterTest, CommandReplacesBothFilesOrNeither) {
    const fs::path dest = folder_ / "dest";
    fs::create_directory(dest);
    for (const char* name : {kSpeakerEncoderFile, kSpeechActivityFile})
        velnote::testing::writeText(dest / name, "earlier");
    // The encoder converts; the voice activity network's weights are an encoder's, which it refuses.
    const std::string encoder = weights(encoderWeights()).string();
    const std::string target = dest.string();
    const char* arguments[] = {"velnote-convert-speaker-networks", encoder.c_str(), encoder.c_str(),
                               target.c_str()};
    std::ostringstream out, err;
    EXPECT_EQ(runConvertSpeakerNetworksCommand(arguments, out, err), 1);
    for (const char* name : {kSpeakerEncoderFile, kSpeechActivityFile})
        EXPECT_TRUE(velnote::testing::readBytes(dest / name) == "earlier") << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 2);

    // Stopped (Ctrl+C), likewise.
    std::stop_source stop;
    stop.request_stop();
    std::ostringstream stoppedErr;
    EXPECT_EQ(runConvertSpeakerNetworksCommand(arguments, out, stoppedErr, stop.get_token()), 1);
    EXPECT_EQ(stoppedErr.str(), "velnote-convert-speaker-networks: the conversion was stopped\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 2);
}

} // namespace
} // namespace velnote::platform::ml
