#include "platform/ml/convert/ModelConverter.h"

#include "platform/ml/convert/ConversionError.h"
#include "platform/ml/kernels/EightBitProduct.h"
#include "platform/ml/model/MelFilterBank.h"
#include "platform/ml/model/ModelFile.h"
#include "support/CheckpointFixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ggml.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stop_token>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velnote::platform::ml {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TinyWhisper;

constexpr const char* kModelFolders[] = {kMelSpectrogramFolder, kAudioEncoderFolder, kTextDecoderFolder,
                                         kTextDecoderContextPrefillFolder};

std::vector<float> storedValues(const ggml_tensor* t) {
    if (t->type == GGML_TYPE_I8)
        return unpackEightBit(t);
    std::vector<float> values(static_cast<std::size_t>(ggml_nelements(t)));
    if (t->type == GGML_TYPE_F32)
        std::memcpy(values.data(), t->data, ggml_nbytes(t));
    else
        ggml_get_type_traits(t->type)->to_float(t->data, values.data(), ggml_nelements(t));
    return values;
}

float asFloat16(float value) {
    return static_cast<float>(static_cast<_Float16>(value));
}

// `values` as a tensor of `t`'s type holds them: a matrix may be held in BF16 where the processor
// multiplies those faster, the text decoder's per-token matrices in 8-bit blocks.
std::vector<float> asHeld(const ggml_tensor* t, std::vector<float> values) {
    if (t->type == GGML_TYPE_BF16) {
        for (float& value : values)
            value = ggml_bf16_to_fp32(ggml_fp32_to_bf16(value));
    } else if (t->type == GGML_TYPE_Q8_0) {
        std::vector<char> blocks(ggml_nbytes(t));
        ggml_quantize_chunk(t->type, values.data(), blocks.data(), 0, ggml_nrows(t), t->ne[0], nullptr);
        ggml_get_type_traits(t->type)->to_float(blocks.data(), values.data(), ggml_nelements(t));
    }
    return values;
}

// Matrices are stored in F16, everything else in F32; a packaged checkpoint was F16 to begin with.
void expectWeights(const ModelFile& model, const testing::FixtureTensors& weights, bool sourceFloat16) {
    for (const auto& spec : tensorSpecs(model.config())) {
        SCOPED_TRACE(spec.name);
        const bool half = sourceFloat16 || spec.storedType == StoredType::float16;
        std::vector<float> expected = weights.at(spec.name).values;
        if (half)
            std::transform(expected.begin(), expected.end(), expected.begin(), asFloat16);
        const ggml_tensor* t = model.tensor(spec.name);
        expected = asHeld(t, std::move(expected));
        // A weight packed for the eight-bit product (on AVX2 without BF16 dot products) keeps each
        // value within half a step of its row: at most the largest value over 254.
        double step = 0;
        if (t->type == GGML_TYPE_I8) {
            for (const float v : expected)
                step = std::max<double>(step, std::fabs(v) / 254 * 1.001);
        }
        const auto stored = storedValues(t);
        ASSERT_EQ(stored.size(), expected.size());
        for (std::size_t i = 0; i < stored.size(); ++i)
            ASSERT_NEAR(stored[i], expected[i], step) << i;
    }
}

// Everything in `folder` but the named entries: what a failed conversion may not leave behind.
std::vector<fs::path> leftovers(const fs::path& folder, const std::vector<std::string>& keep) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (std::find(keep.begin(), keep.end(), entry.path().filename()) == keep.end())
            found.push_back(entry.path());
    }
    return found;
}

TEST(ModelConverterTest, BothLayoutsBecomeALoadableVariantWithTheSameWeights) {
    const TinyWhisper sizes{.width = 8, .heads = 2, .audioLayers = 2, .textLayers = 2};
    const auto weights = testing::publishedWeights(sizes, 11);
    TempDir dir;
    testing::writePublishedCheckpoint(dir / "published", sizes, weights);
    testing::writePackagedCheckpoint(dir / "packaged", sizes, weights, 0.5f);

    for (const std::string layout : {"published", "packaged"}) {
        SCOPED_TRACE(layout);
        const fs::path variant = dir / "models" / (layout + "_whisper-tiny");
        convertModel(dir / layout, variant);
        for (const char* folder : kModelFolders)
            EXPECT_TRUE(fs::exists(variant / folder / "model.gguf")) << folder;

        const auto mel = ModelFile::load(variant / kMelSpectrogramFolder);
        const auto& melConfig = std::get<MelSpectrogramConfig>(mel->config());
        EXPECT_EQ(melConfig.melCount, 80);
        EXPECT_EQ(melConfig.windowSamples, 2 * 6 * 160);
        EXPECT_EQ(storedValues(mel->tensor("mel_filters")), slaneyMelFilterBank(80));

        const auto encoder = ModelFile::load(variant / kAudioEncoderFolder);
        const auto& encoderConfig = std::get<AudioEncoderConfig>(encoder->config());
        EXPECT_EQ(encoderConfig.width, 8);
        EXPECT_EQ(encoderConfig.headCount, 2);
        EXPECT_EQ(encoderConfig.contextLength, 6);
        expectWeights(*encoder, weights, layout == "packaged");

        const auto decoder = ModelFile::load(variant / kTextDecoderFolder);
        const auto& decoderConfig = std::get<TextDecoderConfig>(decoder->config());
        EXPECT_EQ(decoderConfig.vocabularySize, 40);
        EXPECT_EQ(decoderConfig.kvCacheLength, 10);
        EXPECT_EQ(decoderConfig.alignmentHeads, (std::vector<AlignmentHead>{{1, 0}, {1, 1}}));
        expectWeights(*decoder, weights, layout == "packaged");

        const auto prefill = ModelFile::load(variant / kTextDecoderContextPrefillFolder);
        const auto& prefillConfig = std::get<TextDecoderContextPrefillConfig>(prefill->config());
        EXPECT_TRUE(prefillConfig.multilingual);
        EXPECT_EQ(prefillConfig.startOfTranscriptToken, 35);
        EXPECT_EQ(prefillConfig.translateToken, 37);
        EXPECT_EQ(prefillConfig.transcribeToken, 38);
        expectWeights(*prefill, weights, layout == "packaged");

        EXPECT_EQ(testing::readBytes(variant / "tokenizer.json"),
                  testing::readBytes(dir / layout / "tokenizer.json"));
        const auto tokenizerConfig =
            nlohmann::json::parse(testing::readBytes(variant / "tokenizer_config.json"));
        EXPECT_EQ(tokenizerConfig["tokenizer_class"], "WhisperTokenizer");
        EXPECT_EQ(leftovers(dir / "models", {"published_whisper-tiny", "packaged_whisper-tiny"}),
                  std::vector<fs::path>{});
    }
}

TEST(ModelConverterTest, EnglishOnlyVocabularyPrefillsTheStartTokenAlone) {
    const TinyWhisper sizes{.vocabulary = kEnglishOnlyVocabularySize};
    TempDir dir;
    testing::writePublishedCheckpoint(dir / "source", sizes, testing::publishedWeights(sizes, 2), "F16");
    convertModel(dir / "source", dir / "variant");
    const auto prefill = ModelFile::load(dir / "variant" / kTextDecoderContextPrefillFolder);
    const auto& config = std::get<TextDecoderContextPrefillConfig>(prefill->config());
    EXPECT_FALSE(config.multilingual);
    EXPECT_EQ(config.prefillLength(), 1);
}

// Models are the user's alone whatever the umask: every folder the converter makes is 0700, every
// file 0600, also where the source's files were open to all.
TEST(ModelConverterTest, TheVariantIsPrivateUnderAnOpenUmask) {
    const TinyWhisper sizes{};
    TempDir dir;
    testing::writePublishedCheckpoint(dir / "source", sizes, testing::publishedWeights(sizes, 4));
    for (const auto& entry : fs::directory_iterator(dir / "source"))
        fs::permissions(entry.path(), fs::perms::all);
    const fs::path variant = dir / "new" / "models" / "whisper-tiny";
    const mode_t previous = ::umask(0);
    convertModel(dir / "source", variant);
    ::umask(previous);
    const auto mode = [](const fs::path& path) { return fs::symlink_status(path).permissions(); };
    EXPECT_EQ(mode(dir / "new"), fs::perms::owner_all);
    EXPECT_EQ(mode(dir / "new" / "models"), fs::perms::owner_all);
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "new")) {
        const bool folder = entry.is_directory();
        files += folder ? 0 : 1;
        EXPECT_EQ(mode(entry.path()),
                  folder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write)
            << entry.path();
    }
    EXPECT_GE(files, 6) << "four models and the tokenizer files";
}

TEST(ModelConverterTest, FailuresLeaveNoVariantAndNoPartialFolder) {
    using Code = ConversionError::Code;
    const TinyWhisper sizes;
    auto weights = testing::publishedWeights(sizes, 4);
    struct Case {
        const char* what;
        std::function<void(testing::FixtureTensors&, const fs::path& source)> spoil;
        Code code;
    };
    const std::vector<Case> cases{
        {"a weight missing", [](auto& w, const auto&) { w.erase("model.decoder.layers.1.fc2.bias"); },
         Code::incompleteWeights},
        {"a weight of another shape",
         [](auto& w, const auto&) {
             w["model.encoder.conv2.bias"].shape = {4, 2};
         },
         Code::incompleteWeights},
        {"a feed-forward of another width",
         [](auto& w, const auto&) {
             auto& fc1 = w["model.encoder.layers.0.fc1.weight"];
             fc1.shape = {16, 8};
             fc1.values.resize(16 * 8);
         },
         Code::incompleteWeights},
        {"a value beyond float16",
         [](auto& w, const auto&) { w["model.encoder.conv1.weight"].values[5] = 1e6f; },
         Code::incompleteWeights},
        {"a value not a number",
         [](auto& w, const auto&) { w["model.decoder.layer_norm.bias"].values[1] = std::nanf(""); },
         Code::incompleteWeights},
        {"an infinite value",
         [](auto& w, const auto&) { w["model.encoder.layers.1.fc1.weight"].values[0] = -INFINITY; },
         Code::incompleteWeights},
        {"heads that do not divide the width",
         [](auto&, const auto& source) {
             auto config = nlohmann::json::parse(testing::readBytes(source / "config.json"));
             config["encoder_attention_heads"] = 3;
             testing::writeText(source / "config.json", config.dump());
         },
         Code::malformedFile},
        {"an alignment head past the last layer",
         [](auto&, const auto& source) {
             testing::writeText(source / "generation_config.json", R"({"alignment_heads":[[2,0]]})");
         },
         Code::malformedFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto spoiled = weights;
        testing::writePublishedCheckpoint(dir / "source", sizes, spoiled);
        c.spoil(spoiled, dir / "source");
        testing::writeText(dir / "source" / "model.safetensors", testing::safetensorsBytes(spoiled));
        try {
            convertModel(dir / "source", dir / "out" / "variant");
            ADD_FAILURE() << "converted";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.code(), c.code) << e.what();
            EXPECT_NE(std::string(e.what()).find((dir / "source").string()), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(dir / "out" / "variant"));
        if (fs::exists(dir / "out")) {
            EXPECT_EQ(leftovers(dir / "out", {}), std::vector<fs::path>{});
        }
    }
}

TEST(ModelConverterTest, AnExistingDestinationIsLeftAloneUnlessEmpty) {
    const TinyWhisper sizes;
    TempDir dir;
    testing::writePublishedCheckpoint(dir / "source", sizes, testing::publishedWeights(sizes, 9));
    fs::create_directories(dir / "taken");
    testing::writeText(dir / "taken" / "notes.txt", "mine");
    testing::writeText(dir / "file", "mine");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    const struct {
        const char* taken;
        const char* naming;
    } cases[] = {
        {"taken", "already exists"},
        {"file", "already exists"},
        {"link", "is a symbolic link"},
        {"dangling", "is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taken);
        try {
            convertModel(dir / "source", dir / c.taken);
            ADD_FAILURE() << "converted";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.code(), ConversionError::Code::writeFailed);
            EXPECT_NE(std::string(e.what()).find(c.naming), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(testing::readBytes(dir / "taken" / "notes.txt"), "mine");
    EXPECT_EQ(testing::readBytes(dir / "file"), "mine");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_EQ(leftovers(dir.path(), {"source", "taken", "file", "elsewhere", "link", "dangling"}),
              std::vector<fs::path>{});

    fs::create_directories(dir / "empty");
    EXPECT_EQ(convertModel(dir / "source", dir / "empty"), ConversionOutcome::written);
    EXPECT_TRUE(fs::exists(dir / "empty" / kAudioEncoderFolder / "model.gguf"));
}

// Another conversion of the same variant (the application's, while the command runs) may put its
// folder in place first. Holding the very models this one wrote, it is kept and this one succeeds;
// another checkpoint's or an incomplete folder is left alone and this one fails as before.
TEST(ModelConverterTest, ADestinationCompletedMeanwhileWithTheSameModelsIsKept) {
    const TinyWhisper sizes;
    TempDir dir;
    testing::writePublishedCheckpoint(dir / "source", sizes, testing::publishedWeights(sizes, 9));
    testing::writePublishedCheckpoint(dir / "other", sizes, testing::publishedWeights(sizes, 4));
    const auto checkpoint = WhisperCheckpoint::load(dir / "source");
    const struct {
        const char* what;
        const char* convertedFrom;
        const char* removed;
        bool kept;
    } cases[] = {
        {"the same checkpoint", "source", nullptr, true},
        {"another checkpoint", "other", nullptr, false},
        {"the same checkpoint, a model missing", "source", kTextDecoderContextPrefillFolder, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path models = dir / "models" / c.what;
        const fs::path finished = models / "finished";
        const fs::path variant = models / "variant";
        convertModel(dir / c.convertedFrom, finished);
        if (c.removed)
            fs::remove_all(finished / c.removed);
        struct stat placed {};
        ASSERT_EQ(::stat(finished.c_str(), &placed), 0);
        const auto finishFirst = [&](std::int64_t done, std::int64_t total) {
            if (done == total)
                fs::rename(finished, variant);
        };
        try {
            EXPECT_EQ(convertCheckpoint(checkpoint, variant, finishFirst), ConversionOutcome::alreadyThere);
            EXPECT_TRUE(c.kept);
        } catch (const ConversionError& e) {
            EXPECT_FALSE(c.kept) << e.what();
            EXPECT_EQ(e.code(), ConversionError::Code::writeFailed);
        }
        struct stat found {};
        ASSERT_EQ(::stat(variant.c_str(), &found), 0);
        EXPECT_EQ(found.st_ino, placed.st_ino);
        EXPECT_EQ(leftovers(models, {"variant"}), std::vector<fs::path>{});
    }
}

TEST(ModelConverterTest, ProgressCountsEveryTensorAndAStopLeavesNothing) {
    const TinyWhisper sizes;
    TempDir dir;
    testing::writePublishedCheckpoint(dir / "source", sizes, testing::publishedWeights(sizes, 9));
    const auto checkpoint = WhisperCheckpoint::load(dir / "source");
    std::vector<std::int64_t> written;
    std::int64_t total = 0;
    convertCheckpoint(checkpoint, dir / "variant", [&](std::int64_t done, std::int64_t all) {
        written.push_back(done);
        total = all;
    });
    ASSERT_GT(total, 4);
    EXPECT_EQ(static_cast<std::int64_t>(written.size()), total);
    EXPECT_EQ(written.back(), total);
    EXPECT_TRUE(std::is_sorted(written.begin(), written.end()));
    EXPECT_GT(convertedSize(checkpoint), 0);

    std::stop_source stop;
    try {
        convertCheckpoint(
            checkpoint, dir / "stopped",
            [&](std::int64_t done, std::int64_t) {
                if (done == 3)
                    stop.request_stop();
            },
            stop.get_token());
        ADD_FAILURE() << "not stopped";
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.code(), ConversionError::Code::cancelled);
    }
    EXPECT_EQ(leftovers(dir.path(), {"source", "variant"}), std::vector<fs::path>{});
}

// The engine sweeps a variant's staging folders before it converts into it, from its own process;
// a conversion of the same variant running meanwhile (the command, by hand) keeps its own.
TEST(ModelConverterTest, AConversionUnderWayIsNoAbandonedOne) {
    const TinyWhisper sizes;
    TempDir dir;
    testing::writePublishedCheckpoint(dir / "source", sizes, testing::publishedWeights(sizes, 9));
    const fs::path variant = dir / "models" / "variant";
    int sweepStatus = -1;
    convertCheckpoint(WhisperCheckpoint::load(dir / "source"), variant, [&](std::int64_t done, std::int64_t) {
        if (done != 2)
            return;
        const pid_t sweeper = ::fork();
        if (sweeper == 0) {
            removeAbandonedConversions(variant);
            std::_Exit(0);
        }
        ASSERT_EQ(::waitpid(sweeper, &sweepStatus, 0), sweeper);
    });
    EXPECT_EQ(sweepStatus, 0);
    for (const char* model : kModelFolders)
        EXPECT_TRUE(fs::exists(variant / model / "model.gguf")) << model;
    EXPECT_EQ(leftovers(dir / "models", {"variant"}), std::vector<fs::path>{});

    // What a conversion whose process ended left is still swept.
    fs::create_directories(dir / "models" / ".variant.partial-Ab12Cd" / kAudioEncoderFolder);
    removeAbandonedConversions(variant);
    EXPECT_EQ(leftovers(dir / "models", {"variant"}), std::vector<fs::path>{});
}

TEST(ModelConverterTest, CommandReportsUsageErrorsAndSuccess) {
    const TinyWhisper sizes;
    TempDir dir;
    testing::writePublishedCheckpoint(dir / "source", sizes, testing::publishedWeights(sizes, 9));
    const std::string source = (dir / "source").string(), missing = (dir / "missing").string(),
                      destination = (dir / "variant").string(), completed = (dir / "other").string() + "/";
    struct Case {
        std::vector<const char*> arguments;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases{
        {{"velnote-convert-model"}, 2, "", "usage: velnote-convert-model SOURCE DEST"},
        {{"velnote-convert-model", source.c_str()}, 2, "", "usage:"},
        {{"velnote-convert-model", missing.c_str(), destination.c_str()},
         1,
         "",
         missing + ": is not a folder"},
        {{"velnote-convert-model", source.c_str(), destination.c_str()}, 0, "Wrote " + destination, ""},
        {{"velnote-convert-model", source.c_str(), destination.c_str()}, 1, "", "already exists"},
        // As a shell completes a folder's name.
        {{"velnote-convert-model", source.c_str(), completed.c_str()}, 0, "Wrote " + completed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.size());
        std::ostringstream out, err;
        EXPECT_EQ(runConvertModelCommand(c.arguments, out, err), c.status);
        EXPECT_NE(out.str().find(c.out), std::string::npos) << out.str();
        EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
        if (c.out.empty()) {
            EXPECT_EQ(out.str(), "");
        }
    }
}

TEST(ModelConverterTest, CommandStoppedSaysSoAndLeavesNothing) {
    const TinyWhisper sizes;
    TempDir dir;
    testing::writePublishedCheckpoint(dir / "source", sizes, testing::publishedWeights(sizes, 9));
    const std::string source = (dir / "source").string(), destination = (dir / "out" / "variant").string();
    const char* arguments[] = {"velnote-convert-model", source.c_str(), destination.c_str()};
    std::stop_source stop;
    stop.request_stop();
    std::ostringstream out, err;
    EXPECT_EQ(runConvertModelCommand(arguments, out, err, stop.get_token()), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "velnote-convert-model: the conversion was stopped\n");
    EXPECT_EQ(leftovers(dir / "out", {}), std::vector<fs::path>{});
}

} // namespace
} // namespace velnote::platform::ml
