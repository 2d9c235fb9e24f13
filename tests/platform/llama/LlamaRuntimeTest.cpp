#include "platform/llama/LlamaRuntime.h"

#include "platform/logging/EngineLogging.h"
#include "platform/logging/Logger.h"
#include "platform/ml/model/ModelError.h"
#include "platform/ml/model/ModelFile.h"
#include "support/TempDir.h"
#include "support/TinyLlamaGguf.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velnote {
namespace {

// The engine logger's lines, captured at debug level.
class EngineLines {
  public:
    EngineLines() {
        basalith::Logging::shared().setLogLevel(basalith::Logging::LogLevel::debug);
        basalith::Logging::shared().setLoggingCallback([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~EngineLines() { basalith::Logging::shared().setLoggingCallback({}); }

    bool contains(const std::string& text) const {
        std::lock_guard lock(mutex_);
        return std::ranges::any_of(
            lines_, [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

bool check(bool ok, const char* what) {
    if (!ok)
        std::fprintf(stderr, "failed: %s\n", what);
    return ok;
}

// ggml keeps one log callback per process and llama.cpp's own setter replaces it, so what each
// logger gets may depend on which of the two users starts first. True when every line went where
// it belongs; meant for a fresh process, as the callbacks are installed once per process.
bool startBothAndLog(bool speechFirst) {
    testing::TempDir dir;
    const auto junk = dir / "model.gguf";
    std::ofstream(junk) << "not a model file at all";
    const auto loadSpeechModel = [&] {
        try {
            platform::ml::ModelFile::load(junk);
        } catch (const platform::ml::ModelError&) {
        }
    };
    if (speechFirst)
        loadSpeechModel();
    const platform::LlamaLibrary library = platform::holdLlamaLibrary();

    bool ok = true;
    {
        EngineLines engine;
        platform::LogCapture summary;
        loadSpeechModel(); // ggml's reader refuses the file and says why
        ok &= check(engine.contains("ggml: gguf_init"), "ggml line in the engine log");
        ok &= check(!summary.contains("gguf_init"), "no ggml line in the summary log");
    }
    {
        EngineLines engine;
        platform::LogCapture summary;
        library->model_free(library->model_load_from_file(junk.c_str(), library->model_default_params()));
        ok &= check(summary.contains("llama.cpp: llama_model_load"), "llama.cpp error in the summary log");
        ok &= check(!engine.contains("llama_model_load"), "no llama.cpp line in the engine log");
    }
    return ok;
}

TEST(LlamaRuntimeTest, GgmlAndLlamaLinesReachTheirOwnLoggersWhicheverStartsFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(startBothAndLog(true) ? 0 : 1), ::testing::ExitedWithCode(0), "")
        << "speech runtime first";
    EXPECT_EXIT(std::exit(startBothAndLog(false) ? 0 : 1), ::testing::ExitedWithCode(0), "")
        << "llama.cpp first";
}

// A tiny model's prompt, tokenised: the first tokenisation builds llama.cpp's character tables.
int tokenCount(const platform::LlamaFunctions& llama, const std::filesystem::path& model) {
    llama_model* loaded = llama.model_load_from_file(model.c_str(), llama.model_default_params());
    if (loaded == nullptr)
        return -1;
    const std::string text = "Hello, world";
    std::vector<llama_token> tokens(64);
    const int count =
        llama.tokenize(llama.model_get_vocab(loaded), text.c_str(), static_cast<int>(text.size()),
                       tokens.data(), static_cast<int>(tokens.size()), true, false);
    llama.model_free(loaded);
    return count;
}

// This program does not link llama.cpp: only holds load it.
TEST(LlamaRuntimeTest, TheLibraryIsInMemoryWhileHeldAndLoadsAgainAfterItsLastHoldWent) {
    testing::TempDir dir;
    const auto model = dir / "tiny.gguf";
    testing::writeTinyLlamaGguf(model);
    for (int round = 0; round < 2; ++round) {
        ASSERT_FALSE(platform::llamaLibraryLoaded()) << "round " << round;
        platform::LlamaLibrary first = platform::holdLlamaLibrary();
        const platform::LlamaLibrary second = platform::holdLlamaLibrary();
        EXPECT_EQ(first, second) << "one library for every holder";
        EXPECT_TRUE(platform::llamaLibraryLoaded());
        EXPECT_GT(tokenCount(platform::llama(), model), 0) << "round " << round;
        first.reset();
        EXPECT_TRUE(platform::llamaLibraryLoaded()) << "a holder is left";
    }
    EXPECT_FALSE(platform::llamaLibraryLoaded()) << "the last hold unloads it";
}

// Holds taken while the last one goes, on several threads at once.
TEST(LlamaRuntimeTest, HoldsComingAndGoingOnManyThreadsAlwaysFindTheLibraryStarted) {
    std::atomic<int> usable = 0;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&usable] {
                for (int i = 0; i < 100; ++i) {
                    const platform::LlamaLibrary library = platform::holdLlamaLibrary();
                    if (!library->model_default_params().vocab_only && platform::llama().decode != nullptr)
                        ++usable;
                }
            });
    }
    EXPECT_EQ(usable.load(), 400);
    EXPECT_FALSE(platform::llamaLibraryLoaded());
}

} // namespace
} // namespace velnote
