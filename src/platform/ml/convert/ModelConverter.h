#pragma once

#include "platform/ml/convert/WhisperCheckpoint.h"
#include "platform/ml/model/ModelConfig.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <span>
#include <stop_token>

namespace velnote::platform::ml {

// The model folders of a variant folder, as the speech engine looks for them.
inline constexpr const char* kMelSpectrogramFolder = "MelSpectrogram.mlmodelc";
inline constexpr const char* kAudioEncoderFolder = "AudioEncoder.mlmodelc";
inline constexpr const char* kTextDecoderFolder = "TextDecoder.mlmodelc";
inline constexpr const char* kTextDecoderContextPrefillFolder = "TextDecoderContextPrefill.mlmodelc";

// The vocabulary size of the English-only models; every other size is multilingual.
inline constexpr int kEnglishOnlyVocabularySize = 51864;

// The four models of one checkpoint.
struct VariantConfigs {
    MelSpectrogramConfig melSpectrogram;
    AudioEncoderConfig audioEncoder;
    TextDecoderConfig textDecoder;
    TextDecoderContextPrefillConfig contextPrefill;
};

// The hyper-parameters of the four models for a checkpoint's sizes: 30 s windows of 16 kHz
// audio, 400-sample frames every 160 samples, a key/value cache of 224 positions (or the
// decoder's whole context when that is shorter). Throws ConversionError (malformedFile) when the
// sizes make no usable model (a width that the head count does not divide, ...).
VariantConfigs variantConfigs(const WhisperCheckpoint& checkpoint);

enum class ConversionOutcome {
    written,
    // Another conversion of the same checkpoint (the application's, or this command's in another
    // process) put the very same models at `destination` first: those were kept.
    alreadyThere,
};

// Writes the variant folder `destination`: the four model folders with F16 weights (F32 biases,
// norms, position embeddings and mel filters), the hyper-parameters, the mel filter bank, and
// the tokenizer files ("tokenizer.json", "tokenizer_config.json" — written when the checkpoint
// has none — and any other tokenizer file it has). Everything is written into a hidden folder
// beside `destination` and renamed into place at the end, so `destination` appears whole or
// not at all. `destination` may be an empty folder; any other existing path is refused. A folder
// that appears there while this conversion runs is kept when its four models are byte for byte the
// ones written here (the same checkpoint converts to the same bytes), and refused otherwise.
// Throws ConversionError: incompleteWeights (a tensor missing or misshapen), writeFailed.
ConversionOutcome convertCheckpoint(const WhisperCheckpoint& checkpoint,
                                    const std::filesystem::path& destination);

// Hears (tensors written, tensors in all) after every tensor, on the converting thread.
using ConversionProgress = std::function<void(std::int64_t written, std::int64_t total)>;

// convertCheckpoint with progress; a stop request ends it before the next tensor with
// ConversionError (cancelled), leaving nothing behind.
ConversionOutcome convertCheckpoint(const WhisperCheckpoint& checkpoint,
                                    const std::filesystem::path& destination,
                                    const ConversionProgress& progress, const std::stop_token& stop = {});

// Removes the hidden folders beside `destination` that conversions into it left when their process
// ended mid-way (killed, or the machine went down); a conversion that fails removes its own. Only
// for a caller that knows no conversion into `destination` runs now.
void removeAbandonedConversions(const std::filesystem::path& destination);

// The bytes the variant folder of `checkpoint` takes on disk, tokenizer files left out.
std::int64_t convertedSize(const WhisperCheckpoint& checkpoint);

// WhisperCheckpoint::load(source), then convertCheckpoint.
ConversionOutcome convertModel(const std::filesystem::path& source, const std::filesystem::path& destination);

// The command `velnote-convert-model SOURCE DEST`: 0 on success (one line on `out`, which says so when
// the same model was already there), 1 with the error on `err` when the conversion fails or `stop`
// ends it, 2 with the usage on `err` for wrong arguments.
int runConvertModelCommand(std::span<const char* const> arguments, std::ostream& out, std::ostream& err,
                           const std::stop_token& stop = {});

} // namespace velnote::platform::ml
