#include "platform/ml/convert/SpeakerNetworkConverter.h"

#include "platform/ml/MelFilterBank.h"
#include "platform/ml/ModelWriter.h"
#include "platform/ml/convert/ConversionError.h"
#include "platform/ml/convert/SafetensorsFile.h"

#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace velnote::platform::ml {

namespace fs = std::filesystem;

namespace {

const SourceTensor& required(const SafetensorsFile& file, const std::string& name, std::size_t rank) {
    const auto found = file.tensors().find(name);
    if (found == file.tensors().end() || found->second.shape.size() != rank)
        throw ConversionError(ConversionError::Code::incompleteWeights,
                              "the weights lack the tensor " + name + " of rank " + std::to_string(rank));
    return found->second;
}

int dimension(const SourceTensor& tensor, std::size_t axis) {
    const std::int64_t value = tensor.shape[axis];
    if (value < 1 || value > (1 << 20))
        throw ConversionError(ConversionError::Code::incompleteWeights,
                              "a weight tensor has the shape " + shapeText(tensor.shape));
    return static_cast<int>(value);
}

std::vector<WeightTensor> weightsOf(const SafetensorsFile& file) {
    std::vector<WeightTensor> tensors;
    for (const auto& [name, tensor] : file.tensors())
        tensors.push_back({name, tensor.shape, [&tensor] { return tensor.toFloat(); }});
    return tensors;
}

void write(const fs::path& target, const ModelConfig& config, const std::vector<WeightTensor>& tensors) {
    try {
        writeModelFile(target, config, tensors);
    } catch (const std::invalid_argument& e) {
        throw ConversionError(ConversionError::Code::incompleteWeights, target.string() + ": " + e.what());
    } catch (const std::system_error& e) {
        throw ConversionError(ConversionError::Code::writeFailed, target.string() + ": " + e.what());
    }
}

SpeakerEncoderConfig encoderConfigOf(const fs::path& weights, const SafetensorsFile& file) {
    SpeakerEncoderConfig config;
    const SourceTensor& input = required(file, "lstm.weight_ih_l0", 2);
    config.melCount = dimension(input, 1);
    config.hiddenWidth = dimension(required(file, "lstm.weight_hh_l0", 2), 1);
    config.embeddingLength = dimension(required(file, "linear.weight", 2), 0);
    config.layerCount = 0;
    while (file.tensors().contains("lstm.weight_ih_l" + std::to_string(config.layerCount)))
        ++config.layerCount;
    // Before the filter bank is built for the mel count: a file can claim a million bands.
    try {
        validate(config);
    } catch (const std::invalid_argument& e) {
        throw ConversionError(ConversionError::Code::incompleteWeights, weights.string() + ": " + e.what());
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
    return encoderConfigOf(weights, SafetensorsFile(weights));
}

void convertSpeakerEncoder(const fs::path& weights, const fs::path& target) {
    const SafetensorsFile file(weights);
    const SpeakerEncoderConfig config = encoderConfigOf(weights, file);
    auto tensors = weightsOf(file);
    tensors.push_back(WeightTensor::of("mel_filters", {config.melCount, config.frequencyBins()},
                                       slaneyMelFilterBank(config.melCount, config.fftLength)));
    write(target, config, tensors);
}

void convertSpeechActivity(const fs::path& weights, const fs::path& target) {
    const SafetensorsFile file(weights);
    SpeechActivityConfig config;
    config.hiddenWidth = dimension(required(file, "lstm_cell.weight_hh", 2), 1);
    write(target, config, weightsOf(file));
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
