#pragma once

// The real base model in the published checkpoint layout (model.safetensors in F32, config.json,
// generation_config.json, tokenizer.json), written from the packaged weights that
// scripts/fetch-models unpacks. Made once per process; header-only so the speech service tests
// and the benchmark share it.

#include "platform/json/Json.h"
#include "platform/ml/convert/WhisperCheckpoint.h"
#include "support/SpeechCorpus.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace vocalith::testing {

inline bool packagedBaseIsFetched() {
    return std::filesystem::exists(dependencyCache() / "models/whisper-base/.complete");
}

inline std::string safetensorsOf(const velnote::platform::ml::WhisperCheckpoint& checkpoint) {
    velnote::platform::Json header = {{"__metadata__", {{"format", "pt"}}}};
    std::string data;
    for (const auto& [name, tensor] : checkpoint.tensors()) {
        const std::vector<float> values = tensor.toFloat();
        const std::size_t begin = data.size();
        data.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
        header[name] = {{"dtype", "F32"}, {"shape", tensor.shape}, {"data_offsets", {begin, data.size()}}};
    }
    std::string text = header.dump();
    text.append((8 - text.size() % 8) % 8, ' ');
    std::string file(8, '\0');
    for (std::size_t i = 0; i < 8; ++i)
        file[i] = static_cast<char>((text.size() >> (8 * i)) & 0xFF);
    return file + text + data;
}

// File name → content, as the hub's openai/whisper-base repository holds them.
inline const std::map<std::string, std::string>& publishedBaseCheckpoint() {
    static const std::map<std::string, std::string> files = [] {
        const auto folder = dependencyCache() / "models/whisper-base";
        const auto checkpoint = velnote::platform::ml::WhisperCheckpoint::load(folder);
        const auto& p = checkpoint.parameters();
        const velnote::platform::Json config = {{"model_type", "whisper"},
                                                {"d_model", p.width},
                                                {"encoder_layers", p.audioLayerCount},
                                                {"encoder_attention_heads", p.audioHeadCount},
                                                {"decoder_layers", p.textLayerCount},
                                                {"decoder_attention_heads", p.textHeadCount},
                                                {"num_mel_bins", p.melCount},
                                                {"vocab_size", p.vocabularySize},
                                                {"max_source_positions", p.audioContextLength},
                                                {"max_target_positions", p.textContextLength}};
        velnote::platform::Json heads = velnote::platform::Json::array();
        for (const auto& [layer, head] : checkpoint.alignmentHeads())
            heads.push_back({layer, head});
        return std::map<std::string, std::string>{
            {"model.safetensors", safetensorsOf(checkpoint)},
            {"config.json", config.dump()},
            {"generation_config.json", velnote::platform::Json{{"alignment_heads", heads}}.dump()},
            {"tokenizer.json", velnote::platform::readFile(folder / "tokenizer.json")}};
    }();
    return files;
}

} // namespace vocalith::testing
