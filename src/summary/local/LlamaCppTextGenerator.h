#pragma once

#include "platform/concurrency/Executor.h"
#include "platform/concurrency/IdleRelease.h"
#include "platform/concurrency/TimerScheduler.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

struct llama_model;
struct llama_vocab;

namespace velnote::platform {
struct LlamaFunctions;
}

namespace velnote {

// A failure of llama.cpp. what() is the description ("llama.cpp model load failed: <path>").
class LlamaCppGenerationError : public std::runtime_error {
  public:
    enum class Kind {
        cannotLoadModel,     // subject: the model file's path
        decodeFailed,        // code: always 1
        cannotCreateContext, //
        tokenizationFailed,  //
        decoderUnsupported,  // the model has no decoder
        missingVocab,        //
        contextExceeded,     // the prompt and the budget exceed the context the model was trained for
    };

    static LlamaCppGenerationError cannotLoadModel(const std::string& path);
    static LlamaCppGenerationError decodeFailed(std::int32_t code);
    static LlamaCppGenerationError contextExceeded(std::int64_t neededTokens, std::int32_t trainedTokens);
    explicit LlamaCppGenerationError(Kind kind);

    Kind kind() const { return kind_; }

  private:
    LlamaCppGenerationError(Kind kind, const std::string& description);

    Kind kind_;
};

// Turns one finished prompt into text with a local GGUF model through llama.cpp: the one part of
// the application that generates with it. One model stays loaded between calls (reloaded when
// the file or its GPU layer count changes); every call gets a fresh context and TokenSampler,
// samples with a fixed seed, and is retried once with other sampling when its answer cleans to
// nothing. Logits that are not finite end the call with decodeFailed.
//
// Callers never generate at once: they hold the single model slot around their calls. The
// fields are guarded, not the model. A generation runs on a pool thread while its caller waits.
class LlamaCppTextGenerator {
  public:
    struct Machine {
        std::uint64_t physicalMemoryBytes = 0;
        unsigned processorCount = 1; // the processors this process may use (usableProcessorCount)

        static Machine current();
    };
    // Seconds of processor time at one moment (`wall`, seconds on a steady clock): spent busy by
    // the processors this process may run on, and by this process itself.
    struct ProcessorTimes {
        double wall = 0;
        double busy = 0;
        double own = 0;

        // From /proc/stat and getrusage; `busy` is `own` when /proc/stat cannot be read.
        static ProcessorTimes current();
    };
    struct Options {
        Machine machine = Machine::current();
        platform::Executor* executor = nullptr;     // where attempts run; nullptr: the caller's thread
        platform::TimerScheduler* timers = nullptr; // the idle unload; nullptr: TimerScheduler::shared()
        // What each batch's thread count looks at; empty: ProcessorTimes::current.
        std::function<ProcessorTimes()> processorTimes{};
        // The memory the system can give before a load; empty: platform::availableMemory.
        std::function<std::optional<std::uint64_t>()> availableMemory{};
    };

    // How long the processor use that decides a batch's thread count is measured: the count is
    // chosen again once this much has passed, so a generation follows the machine as it goes.
    static constexpr double kThreadWindowSeconds = 0.25;

    // A model unused this long is let go, so an idle application returns its memory.
    static constexpr std::chrono::seconds kIdleUnloadDelay{300};

    LlamaCppTextGenerator();
    explicit LlamaCppTextGenerator(Options options);
    ~LlamaCppTextGenerator(); // frees the loaded model; the idle unload goes first
    LlamaCppTextGenerator(const LlamaCppTextGenerator&) = delete;
    LlamaCppTextGenerator& operator=(const LlamaCppTextGenerator&) = delete;

    // The process's generator, created on first use and never destroyed.
    static LlamaCppTextGenerator& shared();

    // The answer to `prompt` (ChatML text) from the model at `modelPath`, at most `maxTokens`
    // tokens, trimmed; the empty text for a model that ends at once or a budget of 0. Blocks the
    // caller while a pool thread generates. Throws LlamaCppGenerationError (contextExceeded when
    // the prompt and the budget exceed the context the model was trained for),
    // NativeSummarizationError::modelNeedsMoreMemory before loading a file that needs more memory
    // than the system can give (platform::llamaMemoryShortfall), or
    // platform::CancellationError before the next token once `stop` is requested.
    std::string generateAsync(std::string_view prompt, const std::filesystem::path& modelPath,
                              std::int64_t maxTokens, std::stop_token stop = {});

    // The internals, for tests and the benchmark.

    // One attempt (on the executor when one was given); `stop` sets the attempt's cancellation flag.
    std::string generateOnce(std::string_view prompt, const std::filesystem::path& modelPath,
                             std::int64_t maxTokens, std::uint32_t seed, float temperature,
                             std::stop_token stop);
    // One attempt on the calling thread. `isCancelled` is asked before every token and, inside each
    // decode, between the graph's operations. `generatedTokens`, when given, receives the number of
    // tokens the attempt generated (the end-of-generation token not counted).
    std::string generate(std::string_view prompt, const std::filesystem::path& modelPath,
                         std::int64_t maxTokens, std::uint32_t seed, float temperature,
                         const std::function<bool()>& isCancelled, std::int64_t* generatedTokens = nullptr);

    // The GPU layer count for the model file's size class on this machine.
    std::int32_t calculateOptimalGpuLayers(const std::filesystem::path& modelPath) const;
    // "small" below 2.5 GiB, "medium" below 4.5 GiB, else "large"; "medium" when the size cannot be read.
    static std::string estimateParamSize(const std::filesystem::path& modelPath);
    static std::int32_t nGpuLayers(std::string_view sizeClass, double memoryGB);
    // Prompt tokens + budget + 64, rounded up to a multiple of 512.
    static std::int64_t contextSize(std::int64_t promptTokens, std::int64_t maxTokens);
    // How many of a `promptTokens` prompt's tokens each decode takes: the prompt cut into the
    // fewest pieces of at most 512 (one pass of llama.cpp's graph each), all of about one length. A
    // short last piece costs nearly what a full one does, since every pass reads all the weights:
    // 568 tokens as 512 + 56 took a quarter longer than as 284 + 284.
    static std::int32_t promptPieceLength(std::int32_t promptTokens);
    // Two processors left to the rest of the application, and none taken that other work keeps
    // busy (`othersLoad`: runnable threads not this process's): 1 to 8. ggml's workers wait for
    // each other spinning, so one more of them than the machine can run slows every token down
    // many times over.
    static std::int32_t threadCount(unsigned processorCount, double othersLoad = 0);
    // The prompt's tokens, the model's special tokens added and the ChatML markers parsed as
    // the special tokens they stand for; the text of any other special token is plain text.
    // Throws tokenizationFailed.
    static std::vector<std::int32_t> tokenizePrompt(std::string_view prompt, const llama_vocab* vocab);
    // The answer's bytes as text: an unfinished character at the end dropped (a budget can end
    // inside one), any other invalid sequence replaced by U+FFFD, NUL bytes dropped, white space
    // trimmed.
    static std::string answerText(std::string_view bytes);

    // Whether the thread count leaves out the processors other work keeps busy, chosen again
    // through the generation (on unless turned off); the benchmarks compare with llama.cpp's own
    // tool at a fixed count.
    void setFollowsMachineLoad(bool follows) { followsMachineLoad_ = follows; }

    // The path of the loaded model, if any.
    std::optional<std::string> loadedModelPath() const;
    // How many times a model file was loaded (not taken from the cache).
    int loadCount() const { return loadCount_.load(); }

  private:
    // threadCount() for the next batch: the processors other work kept busy over the last window
    // (their busy time less this process's own). Logs each change.
    std::int32_t threadsNow();
    // The model, kept with `library` (the caller's hold) until it is unloaded.
    llama_model* loadModel(const std::filesystem::path& modelPath, std::int32_t gpuLayers,
                           const std::shared_ptr<const platform::LlamaFunctions>& library);
    void unloadModel();
    void unloadIfIdle();

    const Options options_;
    std::mutex attemptMutex_;
    mutable std::mutex modelMutex_;                                 // the model handle and its path
    std::shared_ptr<const platform::LlamaFunctions> cachedLibrary_; // held while cachedModel_ is loaded
    llama_model* cachedModel_ = nullptr;
    std::optional<std::string> cachedModelPath_;
    std::mutex layersMutex_;
    std::map<std::string, std::int32_t> lastSuccessfulGpuLayers_;
    std::atomic<int> loadCount_{0};
    std::atomic<bool> followsMachineLoad_{true};
    // The start of the window threadsNow() measures, and its last choice (under attemptMutex_).
    std::optional<ProcessorTimes> windowStart_;
    std::int32_t threads_ = 0;
    platform::IdleRelease idleUnload_{kIdleUnloadDelay, [this] { unloadIfIdle(); }, options_.timers}; // last
};

} // namespace velnote
