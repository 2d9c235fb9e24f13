#pragma once

#include "platform/ml/model/ModelConfig.h"

#include <filesystem>
#include <iosfwd>
#include <span>
#include <stop_token>

namespace velnote::platform::ml {

// The encoder's configuration read from its weights' shapes (layers, widths, mel bands); frames
// of 25 ms every 10 ms at 16 kHz, windows of 160 frames. Throws ConversionError
// (incompleteWeights) when a tensor it needs is missing or of a rank it cannot read, or when the
// sizes lie beyond what the runtime accepts.
SpeakerEncoderConfig speakerEncoderConfig(const std::filesystem::path& weights);

// The verifier's configuration read from its weights' shapes (stem, stage widths and blocks, splits,
// squeeze, attention and embedding widths); MFCC front end and expansion as it was trained.
// Throws ConversionError as speakerEncoderConfig does.
SpeakerVerifierConfig speakerVerifierConfig(const std::filesystem::path& weights);

// Write one model file at `target` from the weights of a safetensors file (F32, F16 or BF16), the
// encoder's with the Slaney mel filter bank of its bands added. The file is written beside its
// name and renamed into place: it appears whole or not at all. Throws ConversionError:
// unreadableSource, malformedFile, incompleteWeights (a tensor missing, misshapen or not finite),
// writeFailed.
void convertSpeakerEncoder(const std::filesystem::path& weights, const std::filesystem::path& target);
void convertSpeechActivity(const std::filesystem::path& weights, const std::filesystem::path& target);
// The verifier's, with every batch norm that follows a convolution or linear layer folded into it
// and its MFCC front end's mel filters added.
void convertSpeakerVerifier(const std::filesystem::path& weights, const std::filesystem::path& target);

// The command `velnote-convert-speaker-networks ENCODER VOICE [VERIFIER] DEST`: the safetensors
// files in, DEST/SpeakerEncoder.gguf, DEST/SpeechActivity.gguf and (with VERIFIER)
// DEST/SpeakerVerifier.gguf out, all replaced or none. 0 on success, 1 with the error on `err`
// (`stop` requested included: it is heard between two files), 2 with the usage for wrong arguments.
int runConvertSpeakerNetworksCommand(std::span<const char* const> arguments, std::ostream& out,
                                     std::ostream& err, const std::stop_token& stop = {});

} // namespace velnote::platform::ml
