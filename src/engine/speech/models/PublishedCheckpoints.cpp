#include "engine/speech/models/PublishedCheckpoints.h"

#include "engine/speech/WhisperError.h"

#include <algorithm>

namespace vocalith {
namespace {

constexpr const char* kFolderPrefix = "openai_whisper-";
constexpr std::int64_t kMegabyte = 1000 * 1000;

// Far beyond the largest published model; a config.json past them describes no real checkpoint.
constexpr std::int64_t kMaxWidth = 1 << 14;
constexpr std::int64_t kMaxLayers = 256;
constexpr std::int64_t kMaxVocabulary = 1 << 20;
constexpr std::int64_t kMaxPositions = 1 << 16;
constexpr std::int64_t kMaxMelBins = 1024;

std::int64_t sizeIn(const velnote::platform::Json& config, const char* key, std::int64_t limit) {
    const auto value = config.find(key);
    if (value == config.end() || !value->is_number_integer() || value->get<std::int64_t>() < 1 ||
        value->get<std::int64_t>() > limit)
        throw WhisperError::modelsUnavailable(std::string("The checkpoint's config.json gives no usable ") +
                                              key + " (at most " + std::to_string(limit) + ")");
    return value->get<std::int64_t>();
}

// What a published config.json gives for each size; the English-only vocabularies are one or two
// tokens shorter, which changes nothing here.
struct Architecture {
    std::int64_t width;
    std::int64_t layers; // in the encoder and in the decoder
    std::int64_t heads;
    std::int64_t melBins;
    std::int64_t vocabulary;
};

constexpr Architecture kTiny{384, 4, 6, 80, 51865};
constexpr Architecture kBase{512, 6, 8, 80, 51865};
constexpr Architecture kSmall{768, 12, 12, 80, 51865};
constexpr Architecture kMedium{1024, 24, 16, 80, 51865};
constexpr Architecture kLargeV3{1280, 32, 20, 128, 51866};

PublishedCheckpoint entry(const std::string& variant, std::int64_t downloadMegabytes, const Architecture& a) {
    const velnote::platform::Json config = {{"d_model", a.width},
                                            {"encoder_layers", a.layers},
                                            {"decoder_layers", a.layers},
                                            {"encoder_attention_heads", a.heads},
                                            {"decoder_attention_heads", a.heads},
                                            {"num_mel_bins", a.melBins},
                                            {"vocab_size", a.vocabulary},
                                            {"max_source_positions", 1500},
                                            {"max_target_positions", 448}};
    return {.variant = variant,
            .repo = "openai/whisper-" + variant,
            .downloadBytes = downloadMegabytes * kMegabyte,
            .convertedBytes = checkpointSizes(config).convertedBytes};
}

} // namespace

std::string PublishedCheckpoint::folderName() const {
    return kFolderPrefix + variant;
}

const std::vector<PublishedCheckpoint>& publishedCheckpoints() {
    // model.safetensors (F32 up to medium, F16 for the large ones) plus about 3 MB of configuration
    // and tokenizer files.
    static const std::vector<PublishedCheckpoint> table = {
        entry("tiny", 154, kTiny),      entry("tiny.en", 154, kTiny),      entry("base", 293, kBase),
        entry("base.en", 293, kBase),   entry("small", 970, kSmall),       entry("small.en", 970, kSmall),
        entry("medium", 3059, kMedium), entry("medium.en", 3059, kMedium), entry("large-v3", 3090, kLargeV3),
    };
    return table;
}

const PublishedCheckpoint* findPublishedCheckpoint(std::string_view variant) {
    if (variant.starts_with(kFolderPrefix))
        variant.remove_prefix(std::string_view(kFolderPrefix).size());
    const auto& table = publishedCheckpoints();
    const auto found = std::find_if(table.begin(), table.end(), [&](const PublishedCheckpoint& entry) {
        return entry.variant == variant;
    });
    return found == table.end() ? nullptr : &*found;
}

const std::vector<std::string>& checkpointFileNames() {
    static const std::vector<std::string> names = {"model.safetensors",
                                                   "config.json",
                                                   "tokenizer.json",
                                                   "generation_config.json",
                                                   "tokenizer_config.json",
                                                   "vocab.json",
                                                   "merges.txt",
                                                   "normalizer.json",
                                                   "added_tokens.json",
                                                   "special_tokens_map.json"};
    return names;
}

CheckpointSizes checkpointSizes(const velnote::platform::Json& config) {
    if (!config.is_object())
        throw WhisperError::modelsUnavailable("The checkpoint's config.json is not a JSON object");
    const std::int64_t d = sizeIn(config, "d_model", kMaxWidth);
    const std::int64_t encoderLayers = sizeIn(config, "encoder_layers", kMaxLayers);
    const std::int64_t decoderLayers = sizeIn(config, "decoder_layers", kMaxLayers);
    const std::int64_t vocabulary = sizeIn(config, "vocab_size", kMaxVocabulary);
    const std::int64_t audioPositions = sizeIn(config, "max_source_positions", kMaxPositions);
    const std::int64_t textPositions = sizeIn(config, "max_target_positions", kMaxPositions);
    const std::int64_t melBins = sizeIn(config, "num_mel_bins", kMaxMelBins);
    sizeIn(config, "encoder_attention_heads", d);
    sizeIn(config, "decoder_attention_heads", d);
    // Per layer: attention (4 d²) and a feed-forward block of width 4d (8 d²); the decoder's
    // layers attend twice. Biases and norms add well under one percent.
    const std::int64_t encoder =
        encoderLayers * 12 * d * d + 3 * melBins * d + 3 * d * d + audioPositions * d;
    const std::int64_t decoder = decoderLayers * 16 * d * d + (vocabulary + textPositions) * d;
    // F16 weights: the encoder once, the decoder twice (the context prefill holds its own copy).
    return {.parameters = encoder + decoder, .convertedBytes = 2 * (encoder + 2 * decoder)};
}

} // namespace vocalith
