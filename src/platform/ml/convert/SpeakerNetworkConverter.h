#pragma once

#include "platform/ml/model/ModelConfig.h"

#include <filesystem>
#include <iosfwd>
#include <span>

namespace velnote::platform::ml {

// The encoder's configuration read from its weights' shapes (layers, widths, mel bands); frames
// of 25 ms every 10 ms at 16 kHz, windows of 160 frames. Throws ConversionError
// (incompleteWeights) when a tensor it needs is missing or of a rank it cannot read, or when the
// sizes lie beyond what the runtime accepts.
SpeakerEncoderConfig speakerEncoderConfig(const std::filesystem::path& weights);

// Write one model file at `target` from the weights of a safetensors file (F32, F16 or BF16), the
// encoder's with the Slaney mel filter bank of its bands added. The file is written beside its
// name and renamed into place: it appears whole or not at all. Throws ConversionError:
// unreadableSource, malformedFile, incompleteWeights (a tensor missing, misshapen or not finite),
// writeFailed.
void convertSpeakerEncoder(const std::filesystem::path& weights, const std::filesystem::path& target);
void convertSpeechActivity(const std::filesystem::path& weights, const std::filesystem::path& target);

// The command `velnote-convert-speaker-networks ENCODER VOICE DEST`: the two safetensors files
// in, DEST/SpeakerEncoder.gguf and DEST/SpeechActivity.gguf out, both replaced or neither. 0 on
// success, 1 with the error on `err`, 2 with the usage for wrong arguments.
int runConvertSpeakerNetworksCommand(std::span<const char* const> arguments, std::ostream& out,
                                     std::ostream& err);

} // namespace velnote::platform::ml
