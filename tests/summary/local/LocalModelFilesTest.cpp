#include "summary/local/LocalModelFiles.h"

#include "platform/fs/Files.h"
#include "summary/core/NativeSummarizationError.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>

namespace velnote {
namespace {

using namespace LlamaSummarizationPipeline;
using testing::TempDir;

constexpr auto kModel = "qwen2.5-7b-instruct-mlx-4bit";
const std::string kGguf = std::string("GGUF\x03\0\0\0", 8) + "weights";

class LocalModelFilesTest : public ::testing::Test {
  protected:
    LocalModelStore store() {
        return {.persistent = dir / "support" / "Models",
                .cache = dir / "cache" / "Models",
                .legacy = {dir / "Documents/Velnote/models", dir / ".cache/Velnote/models"},
                .hubBaseURL = "https://hub.test",
                .download = true,
                .fetch = [this](const ModelSource& source, const std::filesystem::path& destination,
                                const ModelFetchProgress&, std::stop_token) {
                    fetched.push_back(source);
                    if (serve)
                        serve(destination);
                }};
    }

    static std::filesystem::path put(const std::filesystem::path& path, const std::string& bytes = kGguf) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static std::vector<std::string> entries(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : platform::listDirectory(folder))
            names.push_back(entry.filename().string());
        return names;
    }

    NativeSummarizationError resolveError(const std::string& model) {
        try {
            resolveModelPath(model, std::nullopt, {}, store());
        } catch (const NativeSummarizationError& error) {
            return error;
        }
        ADD_FAILURE() << "resolved " << model;
        return NativeSummarizationError::emptySummary();
    }

    TempDir dir;
    // What the stand-in fetch does with the destination it is given; nothing by default.
    std::function<void(const std::filesystem::path&)> serve;
    std::vector<ModelSource> fetched;
};

TEST_F(LocalModelFilesTest, ACustomPathNamingAFileWins) {
    const auto custom = put(dir / "mine.gguf");
    const auto cached = put(store().cache.value() / "qwen2.5-7b-instruct.gguf");
    EXPECT_EQ(resolveModelPath("anything", " \n" + custom.string() + "\n ", {}, store()), custom);
    for (const std::string& passedOver : {std::string(), std::string(" \n"), (dir / "none.gguf").string()})
        EXPECT_EQ(resolveModelPath(kModel, passedOver, {}, store()), cached) << passedOver;
    EXPECT_EQ(fetched.size(), 0u);
}

TEST_F(LocalModelFilesTest, ThePersistentFolderBeatsTheCacheAndTheCacheADownload) {
    const auto cached = put(store().cache.value() / "qwen2.5-7b-instruct.gguf");
    EXPECT_EQ(resolveModelPath(kModel, std::nullopt, {}, store()), cached);
    const auto kept = put(store().persistent.value() / "qwen2.5-7b-instruct.gguf");
    EXPECT_EQ(resolveModelPath(kModel, std::nullopt, {}, store()), kept);
    EXPECT_EQ(fetched.size(), 0u);
}

TEST_F(LocalModelFilesTest, LegacyFilesAreCopiedNotMoved) {
    const auto legacy = put(dir / "Documents/Velnote/models/Qwen2.5-7B-Instruct-Q4_K_M.gguf");
    const auto copied = resolveModelPath(kModel, std::nullopt, {}, store());
    EXPECT_EQ(copied, store().persistent.value() / "Qwen2.5-7B-Instruct-Q4_K_M.gguf");
    EXPECT_EQ(platform::readFile(copied), kGguf);
    EXPECT_TRUE(std::filesystem::exists(legacy));
    EXPECT_EQ(entries(*store().persistent), std::vector<std::string>{"Qwen2.5-7B-Instruct-Q4_K_M.gguf"});

    // A file of that name already in the persistent folder is used as it is.
    put(legacy, "GGUF newer legacy copy");
    EXPECT_EQ(migrateLegacyModelIfNeeded(legacy, *store().persistent), copied);
    EXPECT_EQ(platform::readFile(copied), kGguf);
}

TEST_F(LocalModelFilesTest, AMissingModelIsDownloadedIntoThePersistentFolder) {
    serve = [](const std::filesystem::path& destination) { put(destination); };
    const auto downloaded = resolveModelPath(kModel, std::nullopt, {}, store());
    EXPECT_EQ(downloaded, store().persistent.value() / "Qwen2.5-7B-Instruct-Q4_K_M.gguf");
    EXPECT_EQ(platform::readFile(downloaded), kGguf);
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].hubBaseURL, "https://hub.test");
    EXPECT_EQ(fetched[0].repository, "bartowski/Qwen2.5-7B-Instruct-GGUF");
    EXPECT_EQ(fetched[0].fileName, "Qwen2.5-7B-Instruct-Q4_K_M.gguf");
    EXPECT_EQ(entries(*store().persistent), std::vector<std::string>{"Qwen2.5-7B-Instruct-Q4_K_M.gguf"});
    EXPECT_TRUE(isDownloadedModelFile(kModel, downloaded, store()));
    EXPECT_FALSE(isDownloadedModelFile("qwen3-8b-instruct-mlx-4bit", downloaded, store()));
}

// A store that may not download (no download installed, as in a process without the hub client)
// tells the model's absence, with the file to get and the folder to put it in, and fetches nothing.
TEST_F(LocalModelFilesTest, AMissingModelNobodyAskedForIsNamedNotFetched) {
    serve = [](const std::filesystem::path& destination) { put(destination); };
    LocalModelStore unasked = store();
    unasked.download = false;
    EXPECT_FALSE(LocalModelStore::standard().download);
    try {
        resolveModelPath(kModel, std::nullopt, {}, unasked);
        FAIL() << "resolved a model that is not on disk";
    } catch (const NativeSummarizationError& error) {
        EXPECT_EQ(error.kind(), NativeSummarizationError::Kind::modelNotDownloaded);
        const std::string text = error.what();
        EXPECT_NE(text.find("Qwen2.5-7B-Instruct-Q4_K_M.gguf"), std::string::npos) << text;
        EXPECT_NE(text.find("bartowski/Qwen2.5-7B-Instruct-GGUF"), std::string::npos) << text;
        EXPECT_NE(text.find(unasked.persistent->string()), std::string::npos) << text;
        EXPECT_EQ(text.find("://"), std::string::npos) << text;
    }
    EXPECT_EQ(fetched.size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(*unasked.persistent))
        << "no folder made for a download never started";
    try {
        resolveModelPath("custom", std::nullopt, {}, unasked);
        FAIL() << "resolved an unknown model";
    } catch (const NativeSummarizationError& error) {
        EXPECT_EQ(error.kind(), NativeSummarizationError::Kind::noModelSpec);
    }
}

TEST_F(LocalModelFilesTest, EachKnownModelComesFromItsOwnRepository) {
    serve = [](const std::filesystem::path& destination) { put(destination); };
    EXPECT_EQ(platform::readFile(resolveModelPath("qwen3-8b-instruct-mlx-4bit", std::nullopt, {}, store())),
              kGguf);
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].repository, "Qwen/Qwen3-8B-GGUF");
    EXPECT_EQ(fetched[0].fileName, "Qwen3-8B-Q4_K_M.gguf");
}

// What the hub sends that is not a model, and a download that fails, leave nothing behind.
TEST_F(LocalModelFilesTest, AFailedDownloadLeavesNothingBehind) {
    struct Case {
        std::function<void(const std::filesystem::path&)> serve;
        std::string reason;
    };
    const auto writes = [](std::string bytes) {
        return [bytes](const std::filesystem::path& destination) { put(destination, bytes); };
    };
    const Case cases[] = {
        {[](const std::filesystem::path&) { throw std::runtime_error("HTTP 404"); }, "HTTP 404"},
        {writes("<!doctype html><title>Sign in</title>"), "not a GGUF file"},
        {writes("GG"), "not a GGUF file"},
        {writes(""), "not a GGUF file"},
    };
    for (const Case& c : cases) {
        serve = c.serve;
        const NativeSummarizationError error = resolveError(kModel);
        EXPECT_EQ(error.kind(), NativeSummarizationError::Kind::modelDownloadFailed);
        EXPECT_EQ(error.reason(), c.reason);
        EXPECT_EQ(entries(*store().persistent), std::vector<std::string>{}) << c.reason;
    }
    LocalModelStore without = store();
    without.fetch = nullptr;
    try {
        resolveModelPath(kModel, std::nullopt, {}, without);
        FAIL() << "resolved without a way to download";
    } catch (const NativeSummarizationError& error) {
        EXPECT_EQ(error.kind(), NativeSummarizationError::Kind::modelDownloadFailed);
    }
}

TEST_F(LocalModelFilesTest, UnknownModelsAndMissingFoldersAreNamed) {
    EXPECT_EQ(resolveError("custom").kind(), NativeSummarizationError::Kind::noModelSpec);
    // An unknown id still takes the qwen2.5-7b files it finds.
    const auto cached = put(store().cache.value() / "qwen2.5-7b-instruct-q4_k_m.gguf");
    EXPECT_EQ(resolveModelPath("custom", std::nullopt, {}, store()), cached);

    LocalModelStore homeless = store();
    homeless.cache.reset();
    try {
        resolveModelPath(kModel, std::nullopt, {}, homeless);
        FAIL() << "resolved without a cache folder";
    } catch (const NativeSummarizationError& error) {
        EXPECT_EQ(error.kind(), NativeSummarizationError::Kind::storageDirectoryUnavailable);
    }
    EXPECT_EQ(fetched.size(), 0u);
}

TEST(ModelSpecTest, KnownModelsAndTheirFileNames) {
    // A model named by its file, as settings name it now, is the model its earlier id named.
    EXPECT_EQ(modelSpec("Qwen2.5-7B-Instruct-Q4_K_M.gguf", "h")->downloadURL,
              modelSpec("qwen2.5-7b-instruct-mlx-4bit", "h")->downloadURL);
    EXPECT_EQ(candidateModelFileNames("Qwen3-8B-Q4_K_M.gguf"),
              candidateModelFileNames("qwen3-8b-instruct-mlx-4bit"));
    EXPECT_EQ(modelSpec("qwen3-8b-instruct-mlx-4bit", "https://hub.test")->downloadURL,
              "https://hub.test/Qwen/Qwen3-8B-GGUF/resolve/main/Qwen3-8B-Q4_K_M.gguf?download=true");
    EXPECT_EQ(modelSpec("llama3-8b-instruct-mlx-4bit", "h")->fileName,
              "Meta-Llama-3-8B-Instruct-Q4_K_M.gguf");
    EXPECT_EQ(modelSpec("QWEN3-8B-INSTRUCT-MLX-4BIT", "h"), std::nullopt);
    EXPECT_EQ(candidateModelFileNames("qwen2.5-3b-instruct-mlx-4bit").front(),
              "qwen2.5-3b-instruct-q4_k_m.gguf");
    EXPECT_EQ(candidateModelFileNames("custom"), candidateModelFileNames("qwen2.5-7b-instruct-mlx-4bit"));
}

} // namespace
} // namespace velnote
