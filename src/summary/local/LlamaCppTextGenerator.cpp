#include "summary/local/LlamaCppTextGenerator.h"

#include "platform/concurrency/CancellationError.h"
#include "platform/concurrency/ModelLoading.h"
#include "platform/concurrency/UsableProcessors.h"
#include "platform/fs/Files.h"
#include "platform/llama/LlamaModelCheck.h"
#include "platform/llama/LlamaRuntime.h"
#include "platform/process/FreedMemory.h"
#include "platform/process/ResidentMemory.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Characters.h"
#include "platform/text/Whitespace.h"
#include "session/VelnoteLogger.h"
#include "summary/core/NativeSummarizationError.h"
#include "summary/local/TokenSampler.h"
#include "summary/text/SummaryFormatter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <llama.h>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace velnote {
namespace {

constexpr std::uint32_t kFirstSeed = 1234;
constexpr float kFirstTemperature = 0.4f;
constexpr std::uint32_t kRetrySeed = 9973;
constexpr float kRetryTemperature = 0.85f;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr std::int32_t kPenaltyWindow = 2048;
constexpr float kRepeatPenalty = 1.1f;

struct ContextDeleter {
    void operator()(llama_context* context) const { platform::llama().free(context); }
};

// A batch of llama_batch_init, freed with llama_batch_free.
class Batch {
  public:
    explicit Batch(std::int32_t capacity) : batch_(platform::llama().batch_init(capacity, 0, 1)) {}
    ~Batch() { platform::llama().batch_free(batch_); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    void set(std::int32_t index, llama_token token, llama_pos position, bool logits) {
        batch_.token[index] = token;
        batch_.pos[index] = position;
        batch_.n_seq_id[index] = 1;
        batch_.seq_id[index][0] = 0;
        batch_.logits[index] = logits;
    }
    llama_batch& get() { return batch_; }

  private:
    llama_batch batch_;
};

// How long the first choice looks at the machine.
constexpr std::chrono::milliseconds kFirstLook{100};
// The most prompt tokens one decode takes: llama.cpp's default pass (n_ubatch), and the most decoded
// between two choices of the thread count.
constexpr std::int32_t kPromptPiece = 512;

// Seconds the processors this process may run on have spent busy since boot, from /proc/stat.
std::optional<double> busyProcessorSeconds() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return std::nullopt;
    std::ifstream stat("/proc/stat");
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!stat || ticksPerSecond <= 0)
        return std::nullopt;
    double ticks = 0;
    std::string line;
    while (std::getline(stat, line)) {
        unsigned processor = 0;
        unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                           steal = 0;
        if (std::sscanf(line.c_str(), "cpu%u %llu %llu %llu %llu %llu %llu %llu %llu", &processor, &user,
                        &nice, &system, &idle, &iowait, &irq, &softirq, &steal) != 9 ||
            processor >= CPU_SETSIZE || !CPU_ISSET(processor, &allowed))
            continue;
        ticks += static_cast<double>(user + nice + system + irq + softirq + steal);
    }
    return ticks / static_cast<double>(ticksPerSecond);
}

// llama.cpp's abort callback over the attempt's cancellation flag.
bool stopRequested(void* isCancelled) {
    return (*static_cast<const std::function<bool()>*>(isCancelled))();
}

// A decode that a stop aborted is a cancellation, not a failure of the model.
void decodeOrThrow(llama_context* context, Batch& batch, const std::function<bool()>& isCancelled) {
    if (platform::llama().decode(context, batch.get()) == 0)
        return;
    if (isCancelled())
        throw platform::CancellationError();
    throw LlamaCppGenerationError::decodeFailed(1);
}

// The chat frame's markers: the only text of a prompt read as the special tokens it names. The
// prompt builder removes them from its inputs; any other control token's text there (a transcript
// or a screen quoting "<|endoftext|>") is read as the characters it is.
constexpr std::array<std::string_view, 2> kFrameMarkers = {"<|im_start|>", "<|im_end|>"};

// The first frame marker in `text` at or after `from`: its offset and length (npos when none).
std::pair<std::size_t, std::size_t> nextFrameMarker(std::string_view text, std::size_t from) {
    for (std::size_t at = text.find("<|im_", from); at != std::string_view::npos;
         at = text.find("<|im_", at + 1)) {
        for (const std::string_view marker : kFrameMarkers) {
            if (text.substr(at, marker.size()) == marker)
                return {at, marker.size()};
        }
    }
    return {std::string_view::npos, 0};
}

// llama.cpp tells only that a load failed. A file this process cannot open for want of descriptors
// is not refused (a downloaded one would be deleted and fetched again): its error is thrown.
void throwIfOutOfDescriptors(const std::filesystem::path& modelPath) {
    const platform::FileDescriptor file(::open(modelPath.c_str(), O_RDONLY | O_CLOEXEC));
    const std::error_code error(errno, std::generic_category());
    if (file.get() < 0 && platform::isOutOfDescriptors(error))
        throw std::system_error(error, "cannot open " + modelPath.string());
}

} // namespace

std::vector<llama_token> LlamaCppTextGenerator::tokenizePrompt(std::string_view prompt,
                                                               const llama_vocab* vocab) {
    if (prompt.size() > static_cast<std::size_t>(INT32_MAX - 64))
        throw LlamaCppGenerationError(LlamaCppGenerationError::Kind::tokenizationFailed);
    const platform::LlamaLibrary library = platform::holdLlamaLibrary();
    std::vector<llama_token> tokens;
    // The model's own special tokens (a BOS) go before the first piece only.
    const auto append = [&](std::string_view piece, bool special) {
        if (piece.empty() && !tokens.empty())
            return;
        const auto length = static_cast<std::int32_t>(piece.size());
        std::vector<llama_token> pieceTokens(piece.size() + 64);
        const std::int32_t count =
            library->tokenize(vocab, piece.empty() ? "" : piece.data(), length, pieceTokens.data(),
                              length + 64, /*add_special=*/tokens.empty(), /*parse_special=*/special);
        if (count < 0)
            throw LlamaCppGenerationError(LlamaCppGenerationError::Kind::tokenizationFailed);
        tokens.insert(tokens.end(), pieceTokens.begin(), pieceTokens.begin() + count);
    };
    std::size_t from = 0;
    for (auto [at, length] = nextFrameMarker(prompt, 0); at != std::string_view::npos;
         std::tie(at, length) = nextFrameMarker(prompt, from)) {
        append(prompt.substr(from, at - from), false);
        append(prompt.substr(at, length), true);
        from = at + length;
    }
    append(prompt.substr(from), false);
    if (tokens.empty())
        throw LlamaCppGenerationError(LlamaCppGenerationError::Kind::tokenizationFailed);
    return tokens;
}

namespace {

void appendToken(llama_token token, std::string& bytes, const llama_vocab* vocab) {
    char small[8];
    std::int32_t length = platform::llama().token_to_piece(vocab, token, small, sizeof small, 0, false);
    if (length >= 0) {
        bytes.append(small, static_cast<std::size_t>(length));
        return;
    }
    std::vector<char> large(static_cast<std::size_t>(-length), '\0');
    length = platform::llama().token_to_piece(vocab, token, large.data(),
                                              static_cast<std::int32_t>(large.size()), 0, false);
    if (length > 0)
        bytes.append(large.data(), static_cast<std::size_t>(length));
}

std::string paramsText(const llama_model_params& params) {
    return "n_gpu_layers=" + std::to_string(params.n_gpu_layers) +
           " main_gpu=" + std::to_string(params.main_gpu) +
           " load_mode=" + std::to_string(static_cast<int>(params.load_mode)) +
           " vocab_only=" + std::to_string(params.vocab_only) +
           " check_tensors=" + std::to_string(params.check_tensors);
}

} // namespace

LlamaCppGenerationError::LlamaCppGenerationError(Kind kind, const std::string& description)
    : std::runtime_error(description), kind_(kind) {}

LlamaCppGenerationError::LlamaCppGenerationError(Kind kind)
    : LlamaCppGenerationError(kind, [kind]() -> std::string {
          switch (kind) {
          case Kind::cannotCreateContext:
              return "llama.cpp context creation failed";
          case Kind::tokenizationFailed:
              return "llama.cpp tokenization failed";
          case Kind::decoderUnsupported:
              return "model has no decoder";
          case Kind::missingVocab:
              return "llama.cpp vocab generation failed";
          case Kind::cannotLoadModel:
              return "llama.cpp model load failed: ";
          case Kind::decodeFailed:
              return "llama.cpp decode failed (code=1)";
          case Kind::contextExceeded:
              return "llama.cpp prompt and answer do not fit the model's context";
          }
          return "llama.cpp failed";
      }()) {}

LlamaCppGenerationError LlamaCppGenerationError::cannotLoadModel(const std::string& path) {
    return {Kind::cannotLoadModel, "llama.cpp model load failed: " + path};
}

LlamaCppGenerationError LlamaCppGenerationError::contextExceeded(std::int64_t neededTokens,
                                                                 std::int32_t trainedTokens) {
    return {Kind::contextExceeded, "llama.cpp prompt and answer of " + std::to_string(neededTokens) +
                                       " tokens do not fit the model's context of " +
                                       std::to_string(trainedTokens)};
}

LlamaCppGenerationError LlamaCppGenerationError::decodeFailed(std::int32_t code) {
    return {Kind::decodeFailed, "llama.cpp decode failed (code=" + std::to_string(code) + ")"};
}

LlamaCppTextGenerator::Machine LlamaCppTextGenerator::Machine::current() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    Machine machine;
    if (pages > 0 && pageSize > 0)
        machine.physicalMemoryBytes =
            static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    machine.processorCount = static_cast<unsigned>(platform::usableProcessorCount());
    return machine;
}

LlamaCppTextGenerator::LlamaCppTextGenerator() : LlamaCppTextGenerator(Options{}) {}

LlamaCppTextGenerator::LlamaCppTextGenerator(Options options) : options_(std::move(options)) {}

LlamaCppTextGenerator::~LlamaCppTextGenerator() {
    unloadModel();
}

// An attempt under way re-arms the unload when it ends, so only a model left alone is let go.
void LlamaCppTextGenerator::unloadIfIdle() {
    std::unique_lock attempt(attemptMutex_, std::try_to_lock);
    if (!attempt.owns_lock() || !loadedModelPath())
        return;
    unloadModel();
    platform::returnFreedMemory();
    VelnoteLogger::summarize().info("llama model unloaded after {}s idle; resident: {}",
                                    kIdleUnloadDelay.count(), platform::residentMemory().largest(5));
}

LlamaCppTextGenerator& LlamaCppTextGenerator::shared() {
    static auto* generator = new LlamaCppTextGenerator();
    return *generator;
}

std::string LlamaCppTextGenerator::generateAsync(std::string_view prompt,
                                                 const std::filesystem::path& modelPath,
                                                 std::int64_t maxTokens, std::stop_token stop) {
    std::string text = generateOnce(prompt, modelPath, maxTokens, kFirstSeed, kFirstTemperature, stop);
    if (!SummaryFormatter::sanitizeGeneratedOverview(text).empty())
        return text;
    VelnoteLogger::summarize().notice(
        "llama.cpp output looked degenerate, retrying once with adjusted sampling");
    return generateOnce(prompt, modelPath, maxTokens, kRetrySeed, kRetryTemperature, stop);
}

std::string LlamaCppTextGenerator::generateOnce(std::string_view prompt,
                                                const std::filesystem::path& modelPath,
                                                std::int64_t maxTokens, std::uint32_t seed, float temperature,
                                                std::stop_token stop) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::stop_callback onStop(stop, [cancelled] { cancelled->store(true); });
    const auto isCancelled = [cancelled] { return cancelled->load(); };
    // Callers are often pool jobs themselves: an attempt of theirs handed to the pool could wait
    // for a worker that only they would free.
    if (options_.executor == nullptr)
        return generate(prompt, modelPath, maxTokens, seed, temperature, isCancelled);
    auto result = options_.executor->submit(
        [this, prompt = std::string(prompt), modelPath, maxTokens, seed, temperature, isCancelled] {
            return generate(prompt, modelPath, maxTokens, seed, temperature, isCancelled);
        });
    return result.get();
}

std::string LlamaCppTextGenerator::generate(std::string_view prompt, const std::filesystem::path& modelPath,
                                            std::int64_t maxTokens, std::uint32_t seed, float temperature,
                                            const std::function<bool()>& isCancelled,
                                            std::int64_t* generatedTokens) {
    const platform::IdleRelease::RestartOnExit restart(idleUnload_);
    // One attempt at a time, so that no attempt frees the model another one uses.
    std::lock_guard attempt(attemptMutex_);
    const platform::LlamaLibrary library = platform::holdLlamaLibrary();
    llama_model* model = loadModel(modelPath, calculateOptimalGpuLayers(modelPath), library);
    if (!platform::llama().model_has_decoder(model))
        throw LlamaCppGenerationError(LlamaCppGenerationError::Kind::decoderUnsupported);
    const llama_vocab* vocab = platform::llama().model_get_vocab(model);
    if (vocab == nullptr)
        throw LlamaCppGenerationError(LlamaCppGenerationError::Kind::missingVocab);

    const std::vector<llama_token> tokens = tokenizePrompt(prompt, vocab);
    const auto promptCount = static_cast<std::int32_t>(tokens.size());
    const std::int64_t budget = std::clamp<std::int64_t>(maxTokens, 0, INT32_MAX);
    // Past the context the model was trained for its answer is noise, and an answer cut short for
    // want of room would pass for a whole one: a prompt that leaves no room for the budget fails
    // (the direct summary then takes the chunked road).
    if (const std::int32_t trained = platform::llama().model_n_ctx_train(model);
        trained > 0 && promptCount + budget > trained)
        throw LlamaCppGenerationError::contextExceeded(promptCount + budget, trained);
    const std::int64_t size = contextSize(promptCount, budget);
    if (size > INT32_MAX)
        throw LlamaCppGenerationError(LlamaCppGenerationError::Kind::cannotCreateContext);
    auto params = platform::llama().context_default_params();
    params.n_ctx = params.n_batch = static_cast<std::uint32_t>(size);
    params.n_threads = params.n_threads_batch = threadsNow();
    // Workers for the most this machine gives; each batch uses as many of them as it is free for.
    const platform::LlamaThreadpool pool = platform::newLlamaThreadpool(
        std::max(params.n_threads, threadCount(options_.machine.processorCount)));
    std::unique_ptr<llama_context, ContextDeleter> context(platform::llama().init_from_model(model, params));
    if (!context || !pool)
        throw LlamaCppGenerationError(LlamaCppGenerationError::Kind::cannotCreateContext);
    platform::llama().attach_threadpool(context.get(), pool.get(), pool.get());
    // Checked between the graph's operations, so a stop ends even a long prompt pass within moments
    // instead of after it (on a busy machine that pass alone can take minutes).
    // Latched: a flag seen once stays seen, whichever thread of the graph polls it.
    std::atomic<bool> stopped = false;
    const std::function<bool()> stopSeen = [&] {
        if (!stopped.load() && isCancelled())
            stopped.store(true);
        return stopped.load();
    };
    platform::llama().set_abort_callback(context.get(), &stopRequested,
                                         const_cast<std::function<bool()>*>(&stopSeen));

    const std::int32_t vocabularySize = platform::llama().vocab_n_tokens(vocab);
    TokenSampler sampler({.vocabularySize = vocabularySize,
                          .penaltyWindow = kPenaltyWindow,
                          .repeatPenalty = kRepeatPenalty,
                          .temperature = temperature,
                          .seed = seed});

    std::int32_t threads = params.n_threads;
    const auto decode = [&](Batch& batch) {
        if (const std::int32_t now = threadsNow(); now != threads) {
            threads = now;
            platform::llama().set_n_threads(context.get(), threads, threads);
        }
        decodeOrThrow(context.get(), batch, stopSeen);
    };
    const std::int32_t piece = promptPieceLength(promptCount);
    Batch batch(piece);
    for (std::int32_t first = 0; first < promptCount; first += piece) {
        const std::int32_t count = std::min(piece, promptCount - first);
        for (std::int32_t i = 0; i < count; ++i)
            batch.set(i, tokens[static_cast<std::size_t>(first + i)], first + i,
                      first + i == promptCount - 1);
        batch.get().n_tokens = count;
        decode(batch);
    }

    std::string bytes;
    if (generatedTokens != nullptr)
        *generatedTokens = 0;
    for (std::int64_t step = 0; step < budget; ++step) {
        if (stopSeen())
            throw platform::CancellationError();
        const float* logits =
            platform::llama().get_logits_ith(context.get(), step == 0 ? batch.get().n_tokens - 1 : 0);
        if (logits == nullptr)
            throw LlamaCppGenerationError::decodeFailed(1);
        const std::optional<llama_token> token =
            sampler.sample({logits, static_cast<std::size_t>(std::max(vocabularySize, 0))});
        if (!token)
            throw LlamaCppGenerationError::decodeFailed(1);
        if (platform::llama().vocab_is_eog(vocab, *token))
            break;
        appendToken(*token, bytes, vocab);
        sampler.accept(*token);
        if (generatedTokens != nullptr)
            *generatedTokens = step + 1;
        if (step + 1 == budget)
            break; // the last token's logits would never be read: a whole token's decode saved
        batch.set(0, *token, static_cast<llama_pos>(promptCount + step), true);
        batch.get().n_tokens = 1;
        decode(batch);
    }
    return answerText(bytes);
}

llama_model*
LlamaCppTextGenerator::loadModel(const std::filesystem::path& modelPath, std::int32_t gpuLayers,
                                 const std::shared_ptr<const platform::LlamaFunctions>& library) {
    const std::string path = modelPath.string();
    std::optional<std::int32_t> lastLayers;
    {
        std::lock_guard lock(layersMutex_);
        if (const auto found = lastSuccessfulGpuLayers_.find(path); found != lastSuccessfulGpuLayers_.end())
            lastLayers = found->second;
    }
    std::lock_guard lock(modelMutex_);
    if (cachedModel_ != nullptr && cachedModelPath_ == path && lastLayers == gpuLayers) {
        VelnoteLogger::summarize().debug("using cached llama model: {} n_gpu_layers={}", path, gpuLayers);
        return cachedModel_;
    }
    if (cachedModel_ != nullptr) {
        VelnoteLogger::summarize().info("unloading previous llama model");
        platform::llama().model_free(std::exchange(cachedModel_, nullptr));
    }
    cachedModelPath_.reset();
    cachedLibrary_.reset();

    if (const auto shortfall = platform::llamaMemoryShortfall(modelPath, options_.availableMemory)) {
        VelnoteLogger::summarize().notice("llama model not loaded: {} needs about {} MB, {} MB available",
                                          path, shortfall->neededBytes >> 20,
                                          shortfall->availableBytes >> 20);
        throw NativeSummarizationError::modelNeedsMoreMemory(path, shortfall->neededBytes,
                                                             shortfall->availableBytes);
    }
    // llama.cpp aborts the whole process on some malformed files: a child tries the file first.
    if (const std::optional<std::string> failure = platform::checkLlamaModelFile(modelPath)) {
        VelnoteLogger::summarize().error("llama model check failed: {}: {}", path, *failure);
        throw LlamaCppGenerationError::cannotLoadModel(path);
    }
    auto params = platform::llama().model_default_params();
    params.n_gpu_layers = gpuLayers;
    VelnoteLogger::summarize().info("loading llama model: {} with params: {}", path, paramsText(params));
    llama_model* model = nullptr;
    {
        const platform::ModelLoading::Scope loading;
        model = platform::llama().model_load_from_file(path.c_str(), params);
    }
    if (model == nullptr) {
        throwIfOutOfDescriptors(modelPath);
        throw LlamaCppGenerationError::cannotLoadModel(path);
    }
    ++loadCount_;
    cachedLibrary_ = library;
    cachedModel_ = model;
    cachedModelPath_ = path;
    std::lock_guard layersLock(layersMutex_);
    lastSuccessfulGpuLayers_[path] = gpuLayers;
    return model;
}

void LlamaCppTextGenerator::unloadModel() {
    std::lock_guard lock(modelMutex_);
    if (cachedModel_ != nullptr)
        platform::llama().model_free(std::exchange(cachedModel_, nullptr));
    cachedModelPath_.reset();
    cachedLibrary_.reset(); // unloads llama.cpp unless a caller still holds it
}

std::optional<std::string> LlamaCppTextGenerator::loadedModelPath() const {
    std::lock_guard lock(modelMutex_);
    return cachedModel_ != nullptr ? cachedModelPath_ : std::nullopt;
}

std::int32_t LlamaCppTextGenerator::calculateOptimalGpuLayers(const std::filesystem::path& modelPath) const {
    const std::string sizeClass = estimateParamSize(modelPath);
    const double memoryGB = static_cast<double>(options_.machine.physicalMemoryBytes) / kGiB;
    const std::int32_t layers = nGpuLayers(sizeClass, memoryGB);
    VelnoteLogger::summarize().info(
        "GPU layers calculated: model={} size={} memory={}GB cores={} n_gpu_layers={}",
        platform::lowercased(modelPath.filename().string()), sizeClass, static_cast<long>(memoryGB),
        options_.machine.processorCount, layers);
    return layers;
}

std::string LlamaCppTextGenerator::estimateParamSize(const std::filesystem::path& modelPath) {
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(modelPath, error);
    if (error) {
        VelnoteLogger::summarize().error("could not determine model size: {}", error.message());
        return "medium";
    }
    const double gib = static_cast<double>(bytes) / kGiB;
    return gib < 2.5 ? "small" : gib < 4.5 ? "medium" : "large";
}

std::int32_t LlamaCppTextGenerator::nGpuLayers(std::string_view sizeClass, double memoryGB) {
    if (sizeClass == "medium")
        return memoryGB >= 24 ? 99 : memoryGB >= 16 ? 40 : memoryGB >= 8 ? 20 : 10;
    if (sizeClass == "large")
        return memoryGB >= 24 ? 60 : memoryGB >= 16 ? 20 : 0;
    return 99;
}

std::int32_t LlamaCppTextGenerator::promptPieceLength(std::int32_t promptTokens) {
    if (promptTokens <= 0)
        return 1;
    const std::int32_t pieces = (promptTokens - 1) / kPromptPiece + 1;
    return (promptTokens - 1) / pieces + 1;
}

std::int64_t LlamaCppTextGenerator::contextSize(std::int64_t promptTokens, std::int64_t maxTokens) {
    const std::int64_t needed = promptTokens + std::clamp<std::int64_t>(maxTokens, 0, INT32_MAX) + 64;
    return (needed + 511) / 512 * 512;
}

std::int32_t LlamaCppTextGenerator::threadCount(unsigned processorCount, double othersLoad) {
    const auto processors = static_cast<long>(processorCount);
    const long busy = std::isfinite(othersLoad) ? std::lround(std::clamp(othersLoad, 0.0, 4096.0)) : 0;
    return static_cast<std::int32_t>(std::clamp<long>(std::min(processors - 2, processors - busy), 1, 8));
}

LlamaCppTextGenerator::ProcessorTimes LlamaCppTextGenerator::ProcessorTimes::current() {
    ProcessorTimes times;
    times.wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    times.own = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    const std::optional<double> busy = busyProcessorSeconds();
    times.busy = busy ? std::max(*busy, times.own) : times.own;
    return times;
}

std::int32_t LlamaCppTextGenerator::threadsNow() {
    const std::int32_t most = threadCount(options_.machine.processorCount);
    if (!followsMachineLoad_)
        return most;
    const auto sample = [this] {
        return options_.processorTimes ? options_.processorTimes() : ProcessorTimes::current();
    };
    ProcessorTimes now = sample();
    // The first call has no window yet: a short look. A window left long ago measures the time
    // since, and the next choice, a quarter of a second later, measures the machine as it is.
    if (!windowStart_) {
        windowStart_ = now;
        std::this_thread::sleep_for(kFirstLook);
        now = sample();
    }
    const double elapsed = now.wall - windowStart_->wall;
    if (threads_ > 0 && elapsed < kThreadWindowSeconds)
        return threads_;
    const double others =
        elapsed > 0 ? ((now.busy - windowStart_->busy) - (now.own - windowStart_->own)) / elapsed : 0;
    const std::int32_t threads = threadCount(options_.machine.processorCount, others);
    windowStart_ = now;
    if (threads != threads_) {
        VelnoteLogger::summarize().info("llama.cpp threads={} processors={} others={:.2f}", threads,
                                        options_.machine.processorCount, others);
    }
    threads_ = threads;
    return threads;
}

std::string LlamaCppTextGenerator::answerText(std::string_view bytes) {
    return platform::trimWhitespace(
        platform::withoutNul(platform::replacingInvalidUtf8(platform::withoutUnfinishedCharacter(bytes))));
}

} // namespace velnote
