#include "platform/ml/convert/SpeakerNetworkConverter.h"

#include "platform/ml/convert/ConversionError.h"
#include "platform/ml/convert/SafetensorsFile.h"
#include "platform/ml/model/MelFilterBank.h"
#include "platform/ml/model/ModelWriter.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace velnote::platform::ml {

namespace fs = std::filesystem;

namespace {

// A weights file with its path, which every error about its contents names.
struct Weights {
    explicit Weights(const fs::path& path) : path(path), file(path) {}

    [[noreturn]] void incomplete(const std::string& problem) const {
        throw ConversionError(ConversionError::Code::incompleteWeights, path.string() + ": " + problem);
    }

    fs::path path;
    SafetensorsFile file;
};

const SourceTensor& requiredTensor(const Weights& weights, const std::string& name, std::size_t rank) {
    const auto found = weights.file.tensors().find(name);
    if (found == weights.file.tensors().end() || found->second.shape.size() != rank)
        weights.incomplete("lacks the tensor " + name + " of rank " + std::to_string(rank));
    return found->second;
}

int dimension(const Weights& weights, const std::string& name, std::size_t axis, std::size_t rank = 2) {
    const SourceTensor& tensor = requiredTensor(weights, name, rank);
    const std::int64_t value = tensor.shape[axis];
    if (value < 1 || value > (1 << 20))
        weights.incomplete("the tensor " + name + " has the shape " + shapeText(tensor.shape));
    return static_cast<int>(value);
}

std::vector<WeightTensor> weightsOf(const SafetensorsFile& file) {
    std::vector<WeightTensor> tensors;
    for (const auto& [name, tensor] : file.tensors())
        tensors.push_back({name, tensor.shape, [&tensor] { return tensor.toFloat(); }});
    return tensors;
}

void write(const Weights& weights, const fs::path& target, const ModelConfig& config,
           const std::vector<WeightTensor>& tensors) {
    try {
        writeModelFile(target, config, tensors);
    } catch (const std::invalid_argument& e) {
        weights.incomplete(e.what());
    } catch (const std::system_error& e) {
        throw ConversionError(ConversionError::Code::writeFailed, target.string() + ": " + e.what());
    }
}

SpeakerEncoderConfig encoderConfigOf(const Weights& weights) {
    SpeakerEncoderConfig config;
    config.melCount = dimension(weights, "lstm.weight_ih_l0", 1);
    config.hiddenWidth = dimension(weights, "lstm.weight_hh_l0", 1);
    config.embeddingLength = dimension(weights, "linear.weight", 0);
    config.layerCount = 0;
    while (weights.file.tensors().contains("lstm.weight_ih_l" + std::to_string(config.layerCount)))
        ++config.layerCount;
    // Before the filter bank is built for the mel count: a file can claim a million bands.
    try {
        validate(config);
    } catch (const std::invalid_argument& e) {
        weights.incomplete(e.what());
    }
    return config;
}

constexpr double kBatchNormEpsilon = 1e-5;

int countOf(const Weights& weights, const std::function<std::string(int)>& name) {
    int count = 0;
    while (weights.file.tensors().contains(name(count)))
        ++count;
    return count;
}

std::string blockName(int stage, int block) {
    return "layer" + std::to_string(stage + 1) + "." + std::to_string(block) + ".";
}

SpeakerVerifierConfig verifierConfigOf(const Weights& weights) {
    SpeakerVerifierConfig config;
    config.stemWidth = dimension(weights, "conv1.0.weight", 0, 4);
    config.scale =
        1 + countOf(weights, [](int i) { return "layer1.0.convs." + std::to_string(i) + ".weight"; });
    for (int stage = 0; stage < SpeakerVerifierConfig::kStages; ++stage) {
        const std::string first = blockName(stage, 0);
        config.stageWidths[stage] = dimension(weights, first + "conv3.weight", 0, 4) / config.expansion;
        config.stageBlocks[stage] =
            countOf(weights, [stage](int b) { return blockName(stage, b) + "conv1.weight"; });
    }
    config.seReduction =
        config.outputWidth(0) / std::max(1, dimension(weights, "layer1.0.se.fc.0.weight", 0));
    config.attentionWidth = dimension(weights, "stats_pooling.attention.0.weight", 0, 3);
    config.embeddingLength = dimension(weights, "projection.fc.weight", 0);
    try {
        validate(config);
    } catch (const std::invalid_argument& e) {
        weights.incomplete(e.what());
    }
    return config;
}

// A convolution or linear layer with the eval-mode batch norm after it folded in: each output
// channel's weights scaled by gamma / sqrt(var + eps), its bias shifted to match.
std::vector<WeightTensor> foldedLayer(const Weights& weights, const std::string& layer,
                                      const std::string& norm) {
    const auto part = [&](const std::string& name) { return requiredTensor(weights, name, 1).toFloat(); };
    const auto found = weights.file.tensors().find(layer + ".weight");
    if (found == weights.file.tensors().end())
        weights.incomplete("lacks the tensor " + layer + ".weight");
    const SourceTensor& kernel = found->second;
    std::vector<float> w = kernel.toFloat();
    const std::vector<float> gamma = part(norm + ".weight"), beta = part(norm + ".bias");
    const std::vector<float> mean = part(norm + ".running_mean"), variance = part(norm + ".running_var");
    const std::size_t outputs = gamma.size();
    if (outputs == 0 || kernel.shape.empty() || static_cast<std::size_t>(kernel.shape[0]) != outputs ||
        beta.size() != outputs || mean.size() != outputs || variance.size() != outputs)
        weights.incomplete("the batch norm " + norm + " does not match " + layer);
    std::vector<float> bias(outputs, 0.0f);
    if (weights.file.tensors().contains(layer + ".bias"))
        bias = part(layer + ".bias");
    if (bias.size() != outputs)
        weights.incomplete("the bias of " + layer + " does not match its weight");
    const std::size_t row = w.size() / outputs;
    for (std::size_t o = 0; o < outputs; ++o) {
        const double scale = gamma[o] / std::sqrt(static_cast<double>(variance[o]) + kBatchNormEpsilon);
        for (std::size_t k = o * row; k < (o + 1) * row; ++k)
            w[k] = static_cast<float>(w[k] * scale);
        bias[o] = static_cast<float>((bias[o] - mean[o]) * scale + beta[o]);
    }
    return {WeightTensor::of(layer + ".weight", kernel.shape, std::move(w)),
            WeightTensor::of(layer + ".bias", {static_cast<std::int64_t>(outputs)}, std::move(bias))};
}

// Each layer followed by a batch norm, with that norm.
std::vector<std::pair<std::string, std::string>> normalisedLayers(const SpeakerVerifierConfig& config) {
    std::vector<std::pair<std::string, std::string>> layers = {{"conv1.0", "conv1.1"},
                                                               {"conv1.3", "conv1.4"},
                                                               {"conv1.6", "bn1"},
                                                               {"projection.fc", "projection.bn"}};
    for (int stage = 0; stage < SpeakerVerifierConfig::kStages; ++stage) {
        for (int block = 0; block < config.stageBlocks[stage]; ++block) {
            const std::string name = blockName(stage, block);
            layers.emplace_back(name + "conv1", name + "bn1");
            for (int i = 0; i + 1 < config.scale; ++i)
                layers.emplace_back(name + "convs." + std::to_string(i), name + "bns." + std::to_string(i));
            layers.emplace_back(name + "conv3", name + "bn3");
            if (block == 0 && config.hasDownsample(stage))
                layers.emplace_back(name + "downsample.1", name + "downsample.2");
        }
    }
    return layers;
}

fs::path stagedName(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().string() + ".new");
}

void moveIntoPlace(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (error)
        throw ConversionError(ConversionError::Code::writeFailed,
                              to.string() + ": cannot be replaced: " + error.message());
}

using Conversion = std::pair<fs::path, void (*)(const fs::path&, const fs::path&)>;

// Every file is converted under a hidden name first, so that a failure of a later one leaves the
// folder as it was rather than with a new encoder beside an old (or no) voice activity network.
void convertAll(const std::vector<std::pair<fs::path, Conversion>>& targets, const std::stop_token& stop) {
    try {
        for (const auto& [target, conversion] : targets) {
            throwIfStopped(stop);
            conversion.second(conversion.first, stagedName(target));
        }
        throwIfStopped(stop);
        for (const auto& [target, conversion] : targets)
            moveIntoPlace(stagedName(target), target);
    } catch (...) {
        std::error_code ignored;
        for (const auto& [target, conversion] : targets)
            fs::remove(stagedName(target), ignored);
        throw;
    }
}

} // namespace

SpeakerEncoderConfig speakerEncoderConfig(const fs::path& weights) {
    return encoderConfigOf(Weights(weights));
}

void convertSpeakerEncoder(const fs::path& path, const fs::path& target) {
    const Weights weights(path);
    const SpeakerEncoderConfig config = encoderConfigOf(weights);
    auto tensors = weightsOf(weights.file);
    tensors.push_back(WeightTensor::of("mel_filters", {config.melCount, config.frequencyBins()},
                                       slaneyMelFilterBank(config.melCount, config.fftLength)));
    write(weights, target, config, tensors);
}

void convertSpeechActivity(const fs::path& path, const fs::path& target) {
    const Weights weights(path);
    SpeechActivityConfig config;
    config.hiddenWidth = dimension(weights, "lstm_cell.weight_hh", 1);
    write(weights, target, config, weightsOf(weights.file));
}

SpeakerVerifierConfig speakerVerifierConfig(const fs::path& weights) {
    return verifierConfigOf(Weights(weights));
}

void convertSpeakerVerifier(const fs::path& path, const fs::path& target) {
    const Weights weights(path);
    const SpeakerVerifierConfig config = verifierConfigOf(weights);
    std::vector<WeightTensor> tensors;
    for (const auto& [layer, norm] : normalisedLayers(config)) {
        for (auto& tensor : foldedLayer(weights, layer, norm))
            tensors.push_back(std::move(tensor));
    }
    // The rest as they are (the writer takes only the tensors the network needs; those folded above
    // come first and win).
    for (auto& tensor : weightsOf(weights.file))
        tensors.push_back(std::move(tensor));
    tensors.push_back(WeightTensor::of("mel_filters", {config.melCount, config.frequencyBins()},
                                       symmetricMelFilterBank(config.melCount, config.fftLength)));
    write(weights, target, config, tensors);
}

int runConvertSpeakerNetworksCommand(std::span<const char* const> arguments, std::ostream& out,
                                     std::ostream& err, const std::stop_token& stop) {
    if (arguments.size() != 4 && arguments.size() != 5) {
        err << "usage: velnote-convert-speaker-networks ENCODER VOICE [VERIFIER] DEST\n"
               "  ENCODER   the speaker encoder's weights (safetensors, as scripts/fetch-models keeps them)\n"
               "  VOICE     the voice activity network's weights (safetensors)\n"
               "  VERIFIER  the speaker verifier's weights (safetensors), optional\n"
               "  DEST      the folder to write "
            << kSpeakerEncoderFile << ", " << kSpeechActivityFile << " and " << kSpeakerVerifierFile
            << " (with VERIFIER) into\n";
        return 2;
    }
    try {
        const fs::path destination = arguments.back();
        std::vector<std::pair<fs::path, Conversion>> targets = {
            {destination / kSpeakerEncoderFile, {arguments[1], convertSpeakerEncoder}},
            {destination / kSpeechActivityFile, {arguments[2], convertSpeechActivity}}};
        if (arguments.size() == 5)
            targets.push_back({destination / kSpeakerVerifierFile, {arguments[3], convertSpeakerVerifier}});
        convertAll(targets, stop);
        out << "Wrote";
        for (std::size_t i = 0; i < targets.size(); ++i)
            out << (i == 0 ? " " : i + 1 == targets.size() ? " and " : ", ") << targets[i].first.string();
        out << "\n";
        return 0;
    } catch (const ConversionError& e) {
        err << "velnote-convert-speaker-networks: " << e.what() << "\n";
        return 1;
    }
}

} // namespace velnote::platform::ml
