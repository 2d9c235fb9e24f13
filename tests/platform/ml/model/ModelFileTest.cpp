#include "platform/ml/model/ModelFile.h"

#include "platform/ml/generator/ModelGenerator.h"
#include "platform/ml/kernels/EightBitProduct.h"
#include "platform/ml/model/GgufKeys.h"
#include "platform/ml/model/ModelError.h"
#include "platform/ml/model/ModelWriter.h"
#include "platform/ml/networks/Graph.h"
#include "support/TempDir.h"
#include "support/TinyModels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <ggml-cpp.h>
#include <ggml-cpu.h>
#include <ggml.h>
#include <gguf.h>
#include <gtest/gtest.h>
#include <iterator>

namespace velnote::platform::ml {
namespace {

namespace fs = std::filesystem;
using velnote::testing::TempDir;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

ModelError::Code loadError(const fs::path& location, std::string* message = nullptr) {
    try {
        ModelFile::load(location);
    } catch (const ModelError& error) {
        if (message)
            *message = error.what();
        return error.code();
    }
    ADD_FAILURE() << "loaded " << location;
    return ModelError::Code::predictionFailed;
}

TEST(ModelFileTest, EveryArchitectureRoundTripsItsConfigurationDescriptionAndWeights) {
    TempDir dir;
    const std::vector<ModelConfig> configs = {testing::tinyMel(), testing::tinyEncoder(),
                                              testing::tinyDecoder(), testing::tinyPrefill()};
    for (const auto& config : configs) {
        const fs::path folder = dir / (architectureName(config) + ".mlmodelc");
        const auto weights = randomWeights(config, 7);
        writeModel(folder, config, weights);
        ASSERT_TRUE(fs::exists(folder / "model.gguf"));
        EXPECT_FALSE(fs::exists(folder / "model.gguf.partial"));

        const auto file = ModelFile::load(folder);
        EXPECT_EQ(architectureName(file->config()), architectureName(config));
        EXPECT_EQ(file->features().inputs.size(), featureSpecs(config).inputs.size());
        for (const auto& weight : weights) {
            const ggml_tensor* t = file->tensor(weight.name);
            const auto values = weight.values();
            // Matrices may be held in BF16 (8 mantissa bits) where the processor multiplies those
            // faster, and the audio encoder's packed in eight bits on AVX2: each value within half a
            // step (a 127th of the largest) of its row.
            std::vector<float> stored(values.size());
            double precision = t->type == GGML_TYPE_BF16 ? 4e-3 : 1e-3;
            if (t->type == GGML_TYPE_I8) {
                stored = unpackEightBit(t);
                precision = 0;
                for (const float v : values)
                    precision = std::max<double>(precision, std::fabs(v) / 254 * 1.001);
            } else if (t->type == GGML_TYPE_F32) {
                std::memcpy(stored.data(), t->data, ggml_nbytes(t));
            } else {
                ggml_get_type_traits(t->type)->to_float(t->data, stored.data(), ggml_nelements(t));
            }
            ASSERT_EQ(stored.size(), values.size()) << weight.name;
            for (std::size_t i = 0; i < values.size(); i += 7)
                ASSERT_NEAR(stored[i], values[i], precision * (1 + std::fabs(values[i])))
                    << weight.name << " " << i;
        }
    }
    const auto encoder = ModelFile::load(dir / "audio_encoder.mlmodelc");
    EXPECT_EQ(encoder->tensor("model.encoder.layers.0.fc1.weight")->type,
              holdsProductWeightsInBf16() ? GGML_TYPE_BF16
              : eightBitProductRuns()     ? GGML_TYPE_I8
                                          : GGML_TYPE_F16);
    EXPECT_EQ(encoder->tensor("model.encoder.conv1.weight")->type, GGML_TYPE_F16) << "a convolution kernel";
    const auto decoder = ModelFile::load(dir / "text_decoder.mlmodelc");
    EXPECT_EQ(std::get<TextDecoderConfig>(decoder->config()).alignmentHeads,
              testing::tinyDecoder().alignmentHeads);
    EXPECT_EQ(decoder->features().outputs.back().name, "alignment_heads_weights");
    // A plain GGUF file is a model location too.
    EXPECT_NO_THROW(ModelFile::load(dir / "mel_spectrogram.mlmodelc/model.gguf"));
}

// W x through ggml with the weight as the model holds it, x being [in, columns].
std::vector<float> heldProduct(const ggml_tensor* weight, const std::vector<float>& x, std::int64_t columns) {
    Graph graph(16);
    ggml_tensor* input = graph.input(GGML_TYPE_F32, {weight->ne[0], columns});
    ggml_tensor* product = ggml_mul_mat(graph.context(), const_cast<ggml_tensor*>(weight), input);
    graph.output(product);
    graph.allocate();
    Graph::set(input, x.data());
    graph.compute(1);
    const auto* out = static_cast<const float*>(product->data);
    return {out, out + ggml_nelements(product)};
}

TEST(ModelFileTest, DecoderStepMatricesAreHeldInEightBitsAndMultiplyAsTheirSixteenBitValues) {
    TempDir dir;
    const TextDecoderConfig config = testing::blockDecoder();
    const auto weights = randomWeights(config, 5);
    writeModel(dir / "d", config, weights);
    writeModel(dir / "tiny", testing::tinyDecoder(), randomWeights(testing::tinyDecoder(), 5));
    const auto file = ModelFile::load(dir / "d");
    const ggml_type sixteen = holdsProductWeightsInBf16() ? GGML_TYPE_BF16 : GGML_TYPE_F16;
    const std::vector<std::pair<std::string, ggml_type>> held = {
        {"model.decoder.embed_tokens.weight", sixteen}, // also the output projection
        {"model.decoder.layers.1.self_attn.k_proj.weight", GGML_TYPE_Q8_0},
        {"model.decoder.layers.0.self_attn.out_proj.weight", GGML_TYPE_Q8_0},
        {"model.decoder.layers.0.encoder_attn.q_proj.weight", GGML_TYPE_Q8_0},
        {"model.decoder.layers.1.encoder_attn.out_proj.weight", GGML_TYPE_Q8_0},
        {"model.decoder.layers.0.fc1.weight", GGML_TYPE_Q8_0},
        {"model.decoder.layers.1.fc2.weight", GGML_TYPE_Q8_0},
        // Computed once per window over every audio frame.
        {"model.decoder.layers.0.encoder_attn.k_proj.weight", sixteen},
        {"model.decoder.layers.1.encoder_attn.v_proj.weight", sixteen},
        {"model.decoder.embed_positions.weight", GGML_TYPE_F32},
        {"model.decoder.layers.0.fc1.bias", GGML_TYPE_F32},
    };
    for (const auto& [name, type] : held)
        EXPECT_EQ(file->tensor(name)->type, type) << name;
    EXPECT_EQ(ModelFile::load(dir / "tiny")->tensor("model.decoder.layers.0.fc1.weight")->type, sixteen)
        << "rows of 12 values are no whole 8-bit blocks";

    // Each output within 1 % of the sum of its terms' magnitudes from the product of the stored
    // 16-bit values: 8-bit blocks round each weight and input by at most 1/254 of its block's
    // largest value.
    constexpr std::int64_t kColumns = 3;
    for (const auto& weight : weights) {
        const ggml_tensor* t = file->tensor(weight.name);
        if (t->type != GGML_TYPE_Q8_0)
            continue;
        SCOPED_TRACE(weight.name);
        const std::int64_t in = t->ne[0], out = t->ne[1];
        std::vector<float> x(static_cast<std::size_t>(in * kColumns));
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = std::sin(0.7f * static_cast<float>(i)) * (i % 5 == 0 ? 4.0f : 1.0f);
        const auto product = heldProduct(t, x, kColumns);
        const auto values = weight.values();
        for (std::int64_t c = 0; c < kColumns; ++c) {
            for (std::int64_t r = 0; r < out; ++r) {
                double exact = 0, magnitude = 0;
                for (std::int64_t k = 0; k < in; ++k) {
                    const double w = ggml_fp16_to_fp32(ggml_fp32_to_fp16(values[r * in + k]));
                    exact += w * x[c * in + k];
                    magnitude += std::fabs(w * x[c * in + k]);
                }
                ASSERT_NEAR(product[c * out + r], exact, 0.01 * magnitude + 1e-6) << r << ", " << c;
            }
        }
    }
}

TEST(ModelFileTest, WriterRejectsIncompleteOrMisshapenWeightsAndLeavesNoFile) {
    TempDir dir;
    const ModelConfig config = testing::tinyEncoder();
    struct Case {
        const char* what;
        std::function<void(std::vector<WeightTensor>&)> spoil;
    };
    const std::vector<Case> cases = {
        {"missing", [](auto& w) { w.erase(w.begin() + 3); }},
        {"shape",
         [](auto& w) {
             w[0].shape = {12, 3, 8};
         }},
        {"count", [](auto& w) { w[1] = WeightTensor::of(w[1].name, w[1].shape, {1.0f}); }},
        {"nan", [](auto& w) { w[1] = WeightTensor::of(w[1].name, w[1].shape, std::vector<float>(12, NAN)); }},
        {"half overflow",
         [](auto& w) {
             w[0] = WeightTensor::of(w[0].name, w[0].shape, std::vector<float>(12 * 8 * 3, 1e6f));
         }},
    };
    for (const auto& c : cases) {
        auto weights = randomWeights(config, 1);
        c.spoil(weights);
        EXPECT_THROW(writeModel(dir / c.what, config, weights), std::invalid_argument) << c.what;
        EXPECT_FALSE(fs::exists(dir / c.what / "model.gguf")) << c.what;
        EXPECT_FALSE(fs::exists(dir / c.what / "model.gguf.partial")) << c.what;
    }
    AudioEncoderConfig bad = testing::tinyEncoder();
    bad.headCount = 5;
    EXPECT_THROW(writeModel(dir / "bad", bad, randomWeights(testing::tinyEncoder(), 1)),
                 std::invalid_argument);
    TextDecoderConfig twice = testing::tinyDecoder();
    twice.alignmentHeads.push_back(twice.alignmentHeads.front());
    EXPECT_THROW(validate(twice), std::invalid_argument);
    // A mel model's buffers grow with its keys alone: frames overlapping more than 8 times are refused.
    MelSpectrogramConfig dense = testing::tinyMel();
    dense.hopLength = 40;
    EXPECT_THROW(validate(dense), std::invalid_argument);
}

// Every pair of the widest decoder the limits allow, each named once: checked against each other
// pairwise this took hours.
TEST(ModelFileTest, AMillionAlignmentHeadsAreCheckedAtOnce) {
    TextDecoderConfig wide = testing::tinyDecoder();
    wide.width = 16384;
    wide.headCount = 4096;
    wide.layerCount = 256;
    wide.alignmentHeads.clear();
    for (int layer = 0; layer < wide.layerCount; ++layer) {
        for (int head = 0; head < wide.headCount; ++head)
            wide.alignmentHeads.push_back({.layer = layer, .head = head});
    }
    EXPECT_NO_THROW(validate(wide));
    wide.alignmentHeads.push_back(wide.alignmentHeads[12345]);
    EXPECT_THROW(validate(wide), std::invalid_argument);
}

// What an earlier run left at the partial file's name: a file open to others is written anew 0600; a
// link (to a file outside, or to nothing) is refused and what it points to stays as it was.
TEST(ModelFileTest, WriterRewritesALeftoverPartialFilePrivateAndRefusesALinkThere) {
    TempDir dir;
    const ModelConfig config = testing::tinyEncoder();
    fs::create_directories(dir / "left");
    spit(dir / "left" / "model.gguf.partial", "old");
    fs::permissions(dir / "left" / "model.gguf.partial", fs::perms::all);
    writeModel(dir / "left", config, randomWeights(config, 1));
    EXPECT_EQ(fs::status(dir / "left" / "model.gguf").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NO_THROW(ModelFile::load(dir / "left"));

    spit(dir / "outside", "kept");
    for (const char* target : {"outside", "missing"}) {
        const fs::path folder = dir / (std::string("link-to-") + target);
        fs::create_directories(folder);
        fs::create_symlink(dir / target, folder / "model.gguf.partial");
        EXPECT_THROW(writeModel(folder, config, randomWeights(config, 1)), std::system_error) << target;
        EXPECT_FALSE(fs::exists(folder / "model.gguf")) << target;
    }
    EXPECT_EQ(slurp(dir / "outside"), "kept");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(ModelFileTest, WriterSkipsTensorsTheArchitectureDoesNotUseWithoutReadingThem) {
    TempDir dir;
    // The prefill needs no cross-attention queries or keys: a whole decoder checkpoint is fine.
    auto weights = randomWeights(testing::tinyDecoder(), 3);
    weights.push_back({"model.encoder.conv1.weight", {1}, [] {
                           ADD_FAILURE() << "read a tensor the model does not use";
                           return std::vector<float>{0};
                       }});
    writeModel(dir / "p", testing::tinyPrefill(), weights);
    EXPECT_THROW(ModelFile::load(dir / "p")->tensor("model.decoder.layers.0.encoder_attn.q_proj.weight"),
                 std::out_of_range);
}

TEST(ModelFileTest, LocationsWithoutExactlyOneModelFileAreNotFound) {
    TempDir dir;
    fs::create_directories(dir / "empty.mlmodelc");
    EXPECT_EQ(loadError(dir / "empty.mlmodelc"), ModelError::Code::notFound);
    EXPECT_EQ(loadError(dir / "missing.mlmodelc"), ModelError::Code::notFound);
    writeRandomModel(dir / "two.mlmodelc", testing::tinyMel(), 1);
    fs::copy_file(dir / "two.mlmodelc/model.gguf", dir / "two.mlmodelc/other.gguf");
    EXPECT_EQ(loadError(dir / "two.mlmodelc"), ModelError::Code::notFound);
}

TEST(ModelFileTest, DamagedFilesAreInvalidModelsNeverACrash) {
    TempDir dir;
    writeRandomModel(dir / "good", testing::tinyDecoder(), 1);
    const std::string bytes = slurp(dir / "good/model.gguf");
    fs::create_directories(dir / "bad");
    const fs::path bad = dir / "bad/model.gguf";
    // Cut anywhere: inside the header, the keys, the tensor table and the data.
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{3}, std::size_t{10}, std::size_t{40}, std::size_t{200},
          std::size_t{1000}, std::size_t{3000}, bytes.size() / 2, bytes.size() - 33}) {
        spit(bad, bytes.substr(0, cut));
        EXPECT_EQ(loadError(dir / "bad"), ModelError::Code::invalidModel) << "cut at " << cut;
    }
    spit(bad, std::string(4096, '\xff'));
    EXPECT_EQ(loadError(dir / "bad"), ModelError::Code::invalidModel);

    // Bytes changed anywhere in the header, keys and tensor table: either still a model (a changed
    // value) or an invalid one, never anything else.
    std::uint64_t state = 42;
    for (int round = 0; round < 300; ++round) {
        std::string damaged = bytes;
        for (int flips = 0; flips < 3; ++flips) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const std::size_t at = (state >> 33) % 2500;
            damaged[at] = static_cast<char>(damaged[at] ^ static_cast<char>(1 + (state >> 20) % 255));
        }
        spit(bad, damaged);
        try {
            ModelFile::load(dir / "bad");
        } catch (const ModelError& error) {
            EXPECT_EQ(error.code(), ModelError::Code::invalidModel) << error.what();
        }
    }
}

// Rewrites a good file with its keys or tensor table changed through the GGUF library itself, and
// the original tensor data behind them.
void rewrite(const fs::path& from, const fs::path& to, const std::function<void(gguf_context*)>& change) {
    gguf_context_ptr file(gguf_init_from_file(from.c_str(), {true, nullptr}));
    const std::string data = slurp(from).substr(gguf_get_data_offset(file.get()));
    change(file.get());
    fs::create_directories(to.parent_path());
    ASSERT_TRUE(gguf_write_to_file(file.get(), to.c_str(), true));
    std::ofstream(to, std::ios::binary | std::ios::app) << data;
}

TEST(ModelFileTest, InconsistentFilesNameTheirFault) {
    TempDir dir;
    writeRandomModel(dir / "good", testing::tinyDecoder(), 1);
    const fs::path good = dir / "good/model.gguf";
    struct Case {
        const char* what;
        std::function<void(gguf_context*)> change;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"architecture", [](auto* g) { gguf_set_val_str(g, "general.architecture", "teleporter"); },
         "unknown model architecture"},
        {"version", [](auto* g) { gguf_set_val_u32(g, "model.format_version", 99); }, "format version 99"},
        {"huge width", [](auto* g) { gguf_set_val_u32(g, "text_decoder.embedding_length", 4000000000u); },
         "embedding_length"},
        {"zero heads", [](auto* g) { gguf_set_val_u32(g, "text_decoder.head_count", 0); }, "head_count"},
        {"typed key", [](auto* g) { gguf_set_val_str(g, "text_decoder.vocab_size", "many"); },
         "not an integer"},
        {"missing key", [](auto* g) { gguf_remove_key(g, "text_decoder.kv_cache_length"); }, "is missing"},
        {"shape",
         [](auto* g) {
             const std::int64_t shape[] = {1, 24, 1, 9};
             gguf_set_arr_data(g, "model.input.key_cache.shape", GGUF_TYPE_INT64, shape, 4);
         },
         "do not match"},
        {"shape of texts",
         [](auto* g) {
             const char* shape[] = {"1", "24"};
             gguf_set_arr_str(g, "model.input.key_cache.shape", shape, 2);
         },
         "not a list of integers"},
        {"tensor type",
         [](auto* g) { gguf_set_tensor_type(g, "model.decoder.layer_norm.bias", GGML_TYPE_F16); },
         "another element type"},
    };
    for (const auto& c : cases) {
        const fs::path folder = dir / c.what;
        rewrite(good, folder / "model.gguf", c.change);
        std::string message;
        EXPECT_EQ(loadError(folder, &message), ModelError::Code::invalidModel) << c.what;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    }
}

// A decoder of a few hundred kilobytes may declare as many cache positions as its position
// embedding has, and any number of encoder frames: a window's decoding is sized from them before
// any prediction (65,536 of each asked for 8 GiB of alignment weights).
TEST(ModelFileTest, DecoderSizesFarBeyondThePublishedModelsAreRefused) {
    TextDecoderConfig published = testing::tinyDecoder();
    published.contextLength = 448;
    published.kvCacheLength = 448;
    published.audioContextLength = 1500;
    EXPECT_NO_THROW(validate(published));

    TempDir dir;
    TextDecoderConfig small = testing::tinyDecoder();
    small.contextLength = 65536;
    small.width = 2;
    small.headCount = 1;
    small.layerCount = 1;
    small.alignmentHeads = {{0, 0}};
    writeRandomModel(dir / "good", small, 1);
    EXPECT_NO_THROW(ModelFile::load(dir / "good"));
    struct Case {
        const char* what;
        int kvCacheLength;
        int audioContextLength;
    };
    const Case cases[] = {{"kv_cache_length", 65536, 5},
                          {"kv_cache_length", 4096, 5},
                          {"audio_context_length", 8, 65536},
                          {"audio_context_length", 65536, 65536}};
    for (const auto& c : cases) {
        TextDecoderConfig hostile = small;
        hostile.kvCacheLength = c.kvCacheLength;
        hostile.audioContextLength = c.audioContextLength;
        const fs::path folder =
            dir / (std::to_string(c.kvCacheLength) + "x" + std::to_string(c.audioContextLength));
        // Keys and declared shapes agree with each other: only the sizes are hostile.
        rewrite(dir / "good/model.gguf", folder / "model.gguf", [&](gguf_context* g) {
            gguf_keys::writeConfig(g, hostile);
            gguf_keys::writeFeatures(g, featureSpecs(hostile));
        });
        std::string message;
        EXPECT_EQ(loadError(folder, &message), ModelError::Code::invalidModel) << folder;
        EXPECT_NE(message.find(c.what), std::string::npos) << message;
    }
}

// The loader takes a tensor's element type, shape and offset from the file's tensor table as the
// GGUF reader hands them over: each hostile field written into a good file's table must be refused
// there, before a size is computed from it or a buffer allocated for it.
TEST(ModelFileTest, HostileTensorTableEntriesAreRefused) {
    TempDir dir;
    writeRandomModel(dir / "good", testing::tinyDecoder(), 1);
    const std::string bytes = slurp(dir / "good/model.gguf");
    // A one-dimensional tensor's entry after its name: dimensions (u32), extent (i64), type (u32),
    // offset (u64).
    const std::string name = "model.decoder.layer_norm.bias";
    std::string prefix(sizeof(std::uint64_t), '\0');
    const std::uint64_t length = name.size();
    std::memcpy(prefix.data(), &length, sizeof length);
    const std::size_t entry = bytes.rfind(prefix + name) + prefix.size() + name.size();
    ASSERT_LT(entry, bytes.size());
    const auto at = [&](std::size_t offset, auto value) {
        std::string changed = bytes;
        std::memcpy(changed.data() + entry + offset, &value, sizeof value);
        return changed;
    };
    std::string twice = bytes;
    const std::string second = "model.decoder.layers.1.fc1.bias";
    twice.replace(twice.find(second), second.size(), "model.decoder.layers.0.fc1.bias");
    const std::pair<const char*, std::string> cases[] = {
        {"retired type", at(12, std::uint32_t{4})},
        {"type past the last", at(12, std::uint32_t{GGML_TYPE_COUNT})},
        {"type all ones", at(12, ~std::uint32_t{0})},
        {"extent 2^62", at(4, std::int64_t{1} << 62)},
        {"negative extent", at(4, std::int64_t{-12})},
        {"zero extent", at(4, std::int64_t{0})},
        {"five dimensions", at(0, std::uint32_t{5})},
        {"no dimensions", at(0, std::uint32_t{0})},
        {"offset 2^63", at(16, std::uint64_t{1} << 63)},
        {"offset out of line", at(16, std::uint64_t{1})},
        {"a name twice", twice},
    };
    for (const auto& [what, changed] : cases) {
        fs::create_directories(dir / what);
        spit(dir / what / "model.gguf", changed);
        EXPECT_EQ(loadError(dir / what), ModelError::Code::invalidModel) << what;
    }
}

// ggml's reader compares every key and tensor name with all those before it, so a file of a few
// megabytes declaring a hundred thousand of either would take minutes to open.
TEST(ModelFileTest, FilesDeclaringMoreKeysOrTensorsThanAnyModelAreRefusedFromTheirHeader) {
    TempDir dir;
    writeRandomModel(dir / "good", testing::tinyMel(), 1);
    const fs::path good = dir / "good/model.gguf";
    const auto keysTo = [](std::size_t total) {
        return [total](gguf_context* g) {
            for (std::size_t i = static_cast<std::size_t>(gguf_get_n_kv(g)); i < total; ++i)
                gguf_set_val_u32(g, ("padding." + std::to_string(i)).c_str(), 0);
        };
    };
    rewrite(good, dir / "keys1024/model.gguf", keysTo(1024));
    EXPECT_NO_THROW(ModelFile::load(dir / "keys1024"));
    rewrite(good, dir / "keys1025/model.gguf", keysTo(1025));

    // Counts no file this size could hold, written into a good file's header.
    const std::string bytes = slurp(good);
    const auto withCount = [&](std::size_t offset, std::uint64_t count) {
        std::string header = bytes;
        std::memcpy(header.data() + offset, &count, sizeof count);
        return header;
    };
    fs::create_directories(dir / "tensors");
    spit(dir / "tensors/model.gguf", withCount(8, 8193));
    fs::create_directories(dir / "keys");
    spit(dir / "keys/model.gguf", withCount(16, std::uint64_t{1} << 40));

    const std::pair<const char*, const char*> cases[] = {
        {"keys1025", "1025 keys"}, {"tensors", "8193 tensors"}, {"keys", "1099511627776 keys"}};
    for (const auto& [folder, message] : cases) {
        std::string error;
        EXPECT_EQ(loadError(dir / folder, &error), ModelError::Code::invalidModel) << folder;
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

TEST(ModelFileTest, SpeakerNetworkKeysBeyondWhatTheirGraphsTakeAreRefused) {
    TempDir dir;
    const SpeakerEncoderConfig encoder{.melCount = 4,
                                       .fftLength = 16,
                                       .hopLength = 8,
                                       .windowFrames = 6,
                                       .hiddenWidth = 8,
                                       .layerCount = 2,
                                       .embeddingLength = 5};
    const SpeechActivityConfig activity{
        .chunkSamples = 32, .contextSamples = 4, .fftLength = 16, .hopLength = 8, .hiddenWidth = 8};
    writeModelFile(dir / "encoder.gguf", encoder, randomWeights(encoder, 1));
    writeModelFile(dir / "activity.gguf", activity, randomWeights(activity, 1));
    EXPECT_NO_THROW(ModelFile::load(dir / "encoder.gguf"));
    EXPECT_NO_THROW(ModelFile::load(dir / "activity.gguf"));
    struct Case {
        const char* what;
        const char* file;
        const char* key;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"window frames", "encoder.gguf", "speaker_encoder.window_frames", 100000},
        {"layers", "encoder.gguf", "speaker_encoder.block_count", 17},
        {"width", "encoder.gguf", "speaker_encoder.hidden_width", 1u << 20},
        {"chunk", "activity.gguf", "speech_activity.chunk_samples", 40},
        {"context", "activity.gguf", "speech_activity.context_samples", 0},
    };
    for (const auto& c : cases) {
        const fs::path folder = dir / c.what;
        rewrite(dir / c.file, folder / "model.gguf",
                [&](gguf_context* g) { gguf_set_val_u32(g, c.key, c.value); });
        std::string message;
        EXPECT_EQ(loadError(folder, &message), ModelError::Code::invalidModel) << c.what;
        EXPECT_FALSE(message.empty()) << c.what;
    }
}

TEST(ModelFileTest, WeightsThatAreNotFiniteAreRefusedAtLoad) {
    TempDir dir;
    writeRandomModel(dir / "good", testing::tinyEncoder(), 1);
    const fs::path good = dir / "good/model.gguf";
    const std::string bytes = slurp(good);
    gguf_context_ptr file(gguf_init_from_file(good.c_str(), {true, nullptr}));
    // The last element, so that a check stopping short of the end misses it.
    const auto patched = [&](const std::string& tensor, const std::string& value) {
        const std::int64_t id = gguf_find_tensor(file.get(), tensor.c_str());
        EXPECT_GE(id, 0) << tensor;
        std::string damaged = bytes;
        const std::size_t end = gguf_get_data_offset(file.get()) + gguf_get_tensor_offset(file.get(), id) +
                                gguf_get_tensor_size(file.get(), id);
        damaged.replace(end - value.size(), value.size(), value);
        return damaged;
    };
    const struct {
        const char* what;
        const char* tensor;
        std::string value; // little-endian bits
    } cases[] = {
        {"F32 NaN", "model.encoder.layer_norm.bias", std::string("\x00\x00\xc0\x7f", 4)},
        {"F32 -infinity", "model.encoder.layer_norm.bias", std::string("\x00\x00\x80\xff", 4)},
        {"F16 infinity (a convolution, held as stored)", "model.encoder.conv1.weight",
         std::string("\x00\x7c", 2)},
        {"F16 NaN (a product weight, perhaps held in BF16)", "model.encoder.layers.0.fc1.weight",
         std::string("\x00\x7e", 2)},
        {"F16 infinity (a product weight)", "model.encoder.layers.0.fc1.weight", std::string("\x00\xfc", 2)},
    };
    for (const auto& c : cases) {
        const fs::path folder = dir / c.what;
        fs::create_directories(folder);
        spit(folder / "model.gguf", patched(c.tensor, c.value));
        std::string message;
        EXPECT_EQ(loadError(folder, &message), ModelError::Code::invalidModel) << c.what;
        EXPECT_NE(message.find(std::string(c.tensor) + " holds a value that is not a finite number"),
                  std::string::npos)
            << c.what << ": " << message;
    }
    EXPECT_NO_THROW(ModelFile::load(dir / "good"));
}

} // namespace
} // namespace velnote::platform::ml
