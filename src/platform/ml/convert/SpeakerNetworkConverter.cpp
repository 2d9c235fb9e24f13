#include "platform/ml/convert/SpeakerNetworkConverter.h"

#include "platform/ml/convert/ConversionError.h"
#include "platform/ml/convert/SafetensorsFile.h"
#include "platform/ml/model/MelFilterBank.h"
#include "platform/ml/model/ModelWriter.h"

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

int dimension(const Weights& weights, const std::string& name, std::size_t axis) {
    const SourceTensor& tensor = requiredTensor(weights, name, 2);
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

// Both files are converted under hidden names first, so that a failure of the second leaves the
// folder as it was rather than with a new encoder beside an old (or no) voice activity network.
void convertBoth(const fs::path& encoderWeights, const fs::path& voiceWeights, const fs::path& destination) {
    const fs::path encoder = destination / kSpeakerEncoderFile;
    const fs::path voice = destination / kSpeechActivityFile;
    try {
        convertSpeakerEncoder(encoderWeights, stagedName(encoder));
        convertSpeechActivity(voiceWeights, stagedName(voice));
        moveIntoPlace(stagedName(encoder), encoder);
        moveIntoPlace(stagedName(voice), voice);
    } catch (...) {
        std::error_code ignored;
        fs::remove(stagedName(encoder), ignored);
        fs::remove(stagedName(voice), ignored);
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

int runConvertSpeakerNetworksCommand(std::span<const char* const> arguments, std::ostream& out,
                                     std::ostream& err) {
    if (arguments.size() != 4) {
        err << "usage: velnote-convert-speaker-networks ENCODER VOICE DEST\n"
               "  ENCODER  the speaker encoder's weights (safetensors, as scripts/fetch-models keeps them)\n"
               "  VOICE    the voice activity network's weights (safetensors)\n"
               "  DEST     the folder to write "
            << kSpeakerEncoderFile << " and " << kSpeechActivityFile << " into\n";
        return 2;
    }
    try {
        const fs::path destination = arguments[3];
        convertBoth(arguments[1], arguments[2], destination);
        out << "Wrote " << (destination / kSpeakerEncoderFile).string() << " and "
            << (destination / kSpeechActivityFile).string() << "\n";
        return 0;
    } catch (const ConversionError& e) {
        err << "velnote-convert-speaker-networks: " << e.what() << "\n";
        return 1;
    }
}

} // namespace velnote::platform::ml
