#include "providers/ondevice/LlamaOnDeviceModel.h"

#include "platform/concurrency/CancellationError.h"
#include "platform/concurrency/ModelLoading.h"
#include "platform/fs/AppFolders.h"
#include "platform/llama/LlamaModelCheck.h"
#include "platform/llama/LlamaRuntime.h"
#include "platform/process/FreedMemory.h"
#include "platform/process/ResidentMemory.h"
#include "platform/text/Characters.h"
#include "platform/text/Markers.h"
#include "session/VelnoteLogger.h"

#include <algorithm>
#include <llama.h>
#include <system_error>
#include <vector>

namespace velnote {
namespace {

struct ContextDeleter {
    void operator()(llama_context* context) const { platform::llama().free(context); }
};
struct SamplerDeleter {
    void operator()(llama_sampler* sampler) const { platform::llama().sampler_free(sampler); }
};

// llama.cpp's abort callback over the answer's stop.
bool stopRequested(void* stop) {
    return static_cast<const std::stop_token*>(stop)->stop_requested();
}

// The conversation in the model's chat template, or in ChatML when the file has none.
std::string chatText(const llama_model* model, const std::string& instructions, const std::string& prompt) {
    const llama_chat_message messages[] = {{"system", instructions.c_str()}, {"user", prompt.c_str()}};
    if (const char* tmpl = platform::llama().model_chat_template(model, nullptr)) {
        std::vector<char> buffer(instructions.size() + prompt.size() + 1024);
        int32_t length = platform::llama().chat_apply_template(tmpl, messages, 2, true, buffer.data(),
                                                               static_cast<int32_t>(buffer.size()));
        if (length > static_cast<int32_t>(buffer.size())) {
            buffer.resize(static_cast<std::size_t>(length));
            length = platform::llama().chat_apply_template(tmpl, messages, 2, true, buffer.data(), length);
        }
        if (length >= 0)
            return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    return "<|im_start|>system\n" + instructions + "<|im_end|>\n<|im_start|>user\n" + prompt +
           "<|im_end|>\n<|im_start|>assistant\n";
}

// The texts of the model's control tokens. The caller's texts (a transcript, screen text) must not
// open or close a turn of the chat, so these are removed from them before the template is applied.
std::vector<std::string> controlTokenTexts(const llama_vocab* vocab) {
    std::vector<std::string> texts;
    const int32_t count = platform::llama().vocab_n_tokens(vocab);
    for (llama_token token = 0; token < count; ++token) {
        if ((platform::llama().vocab_get_attr(vocab, token) & LLAMA_TOKEN_ATTR_CONTROL) == 0)
            continue;
        if (const char* text = platform::llama().vocab_get_text(vocab, token);
            text != nullptr && *text != '\0')
            texts.emplace_back(text);
    }
    return texts;
}

std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 2))
        throw OnDeviceGenerationError(OnDeviceGenerationError::Kind::exceededContextWindowSize,
                                      "prompt too long");
    const auto length = static_cast<int32_t>(text.size());
    std::vector<llama_token> tokens(text.size() + 2);
    int32_t count = platform::llama().tokenize(vocab, text.c_str(), length, tokens.data(),
                                               static_cast<int32_t>(tokens.size()), true, true);
    if (count < 0) {
        tokens.resize(static_cast<std::size_t>(-count));
        count = platform::llama().tokenize(vocab, text.c_str(), length, tokens.data(), -count, true, true);
    }
    tokens.resize(static_cast<std::size_t>(std::max(count, 0)));
    return tokens;
}

std::string piece(const llama_vocab* vocab, llama_token token) {
    std::vector<char> buffer(256);
    int32_t length = platform::llama().token_to_piece(vocab, token, buffer.data(),
                                                      static_cast<int32_t>(buffer.size()), 0, false);
    if (length < 0) { // a longer piece: -length bytes
        buffer.resize(static_cast<std::size_t>(-length));
        length = platform::llama().token_to_piece(vocab, token, buffer.data(), -length, 0, false);
    }
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string();
}

} // namespace

void LlamaOnDeviceModel::ModelDeleter::operator()(llama_model* model) const {
    platform::llama().model_free(model);
}

LlamaOnDeviceModel::LlamaOnDeviceModel(Options options) : options_(std::move(options)) {}

LlamaOnDeviceModel::~LlamaOnDeviceModel() = default;

// A use under way re-arms the unload when it ends, so only a model left alone is let go.
void LlamaOnDeviceModel::unloadIfIdle() {
    {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock() || !model_)
            return;
        model_.reset();
        library_.reset(); // unloads llama.cpp unless the summary generator holds it too
        loadedPath_.clear();
    }
    platform::returnFreedMemory();
    VelnoteLogger::summarize().info("on-device model let go after {}s idle; resident: {}",
                                    kIdleUnloadDelay.count(), platform::residentMemory().largest(5));
}

std::filesystem::path LlamaOnDeviceModel::defaultModelPath() {
    return platform::requiredApplicationSupportDirectory() / "Models" / "on-device.gguf";
}

std::optional<std::filesystem::path>
LlamaOnDeviceModel::chosenSummaryModel(const UserSettings& settings,
                                       const LlamaSummarizationPipeline::LocalModelStore& store) {
    return LlamaSummarizationPipeline::findModelFile(settings.localSummaryModel(),
                                                     settings.localSummaryModelPath(), store);
}

std::optional<std::filesystem::path> LlamaOnDeviceModel::modelFile() const {
    std::error_code error;
    if (std::filesystem::is_regular_file(options_.modelPath, error))
        return options_.modelPath;
    if (options_.fallbackModel)
        return options_.fallbackModel();
    return std::nullopt;
}

llama_model* LlamaOnDeviceModel::loadedModel(std::string& failure) {
    failure.clear();
    const std::optional<std::filesystem::path> path = modelFile();
    if (!path)
        return nullptr;
    if (model_ && loadedPath_ == *path)
        return model_.get();
    platform::LlamaLibrary library;
    try {
        library = platform::holdLlamaLibrary();
    } catch (const std::runtime_error& error) {
        failure = error.what();
        return nullptr;
    }
    // Another file was chosen since: the one loaded goes first, two models need not fit at once.
    model_.reset();
    library_.reset();
    if (const auto shortfall = platform::llamaMemoryShortfall(*path, options_.availableMemory)) {
        failure = "not loading " + path->string() + ": it needs about " +
                  std::to_string(shortfall->neededBytes >> 20) + " MB of memory, " +
                  std::to_string(shortfall->availableBytes >> 20) + " MB available";
        return nullptr;
    }
    // llama.cpp aborts the whole process on some malformed files: a child tries the file first.
    std::optional<std::string> problem;
    try {
        problem = platform::checkLlamaModelFile(*path);
    } catch (const std::system_error& error) {
        problem = error.what();
    }
    if (problem) {
        failure = "cannot load " + path->string() + ": " + *problem;
        return nullptr;
    }
    auto params = library->model_default_params();
    params.n_gpu_layers = 0;
    {
        const platform::ModelLoading::Scope loading;
        model_.reset(library->model_load_from_file(path->c_str(), params));
    }
    loadedPath_ = *path;
    if (model_)
        library_ = std::move(library);
    else
        failure = "cannot load " + path->string();
    return model_.get();
}

OnDeviceModelAvailability LlamaOnDeviceModel::availability() {
    const platform::IdleRelease::RestartOnExit restart(idleUnload_); // a long answer is not cut short
    std::lock_guard lock(mutex_);
    std::string failure;
    if (loadedModel(failure))
        return {};
    if (failure.empty())
        return {.state = OnDeviceModelAvailability::State::noModelFile, .otherReason = ""};
    return {.state = OnDeviceModelAvailability::State::other, .otherReason = failure};
}

bool LlamaOnDeviceModel::supportsLocale(const std::string&) {
    return true;
}

std::vector<std::string> LlamaOnDeviceModel::supportedLanguages() {
    return {};
}

std::string LlamaOnDeviceModel::respond(const std::string& instructions, const std::string& prompt,
                                        std::stop_token stop) {
    const platform::IdleRelease::RestartOnExit restart(idleUnload_); // a long answer is not cut short
    std::lock_guard lock(mutex_);
    std::string failure;
    llama_model* model = loadedModel(failure);
    if (!model)
        throw std::runtime_error(failure.empty() ? "no model at " + options_.modelPath.string() +
                                                       " nor a local summary model on disk"
                                                 : failure);
    const llama_vocab* vocab = platform::llama().model_get_vocab(model);
    const std::vector<std::string> controls = controlTokenTexts(vocab);
    auto tokens = tokenize(vocab, chatText(model, platform::withoutMarkers(instructions, controls),
                                           platform::withoutMarkers(prompt, controls)));
    const int trained = std::max(platform::llama().model_n_ctx_train(model), 1);
    if (tokens.empty() || static_cast<int>(tokens.size()) >= trained)
        throw OnDeviceGenerationError(OnDeviceGenerationError::Kind::exceededContextWindowSize,
                                      std::to_string(tokens.size()) + " prompt tokens for a context of " +
                                          std::to_string(trained));

    auto params = platform::llama().context_default_params();
    params.n_ctx = static_cast<uint32_t>(std::min<long long>(
        trained, static_cast<long long>(tokens.size()) + std::max(options_.maxResponseTokens, 1)));
    params.n_batch = params.n_ctx;
    params.n_threads = params.n_threads_batch = std::max(options_.threads, 1);
    params.no_perf = true;
    const platform::LlamaThreadpool pool = platform::newLlamaThreadpool(params.n_threads);
    std::unique_ptr<llama_context, ContextDeleter> context(platform::llama().init_from_model(model, params));
    std::unique_ptr<llama_sampler, SamplerDeleter> sampler(
        platform::llama().sampler_chain_init(platform::llama().sampler_chain_default_params()));
    if (!pool || !context || !sampler)
        throw std::runtime_error("llama.cpp could not set up a context");
    platform::llama().attach_threadpool(context.get(), pool.get(), pool.get());
    // Seen between the graph's operations too: the pass over a long prompt alone can take minutes,
    // and the model slot stays taken until it ends.
    platform::llama().set_abort_callback(context.get(), &stopRequested, &stop);
    platform::llama().sampler_chain_add(sampler.get(), platform::llama().sampler_init_greedy());

    std::string answer;
    llama_batch batch = platform::llama().batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size()));
    llama_token token = 0;
    for (int produced = 0; produced < options_.maxResponseTokens; ++produced) {
        platform::throwIfCancelled(stop);
        if (platform::llama().decode(context.get(), batch) != 0) {
            platform::throwIfCancelled(stop); // aborted by the stop, not ended by a full context
            break;                            // the context is full: the answer ends here
        }
        token = platform::llama().sampler_sample(sampler.get(), context.get(), -1);
        if (platform::llama().vocab_is_eog(vocab, token))
            break;
        answer += piece(vocab, token);
        batch = platform::llama().batch_get_one(&token, 1);
    }
    // Tokens are byte pieces: the token limit can cut the last character in half, and stray bytes
    // must not reach a summary file as they are.
    return platform::replacingInvalidUtf8(platform::withoutUnfinishedCharacter(answer));
}

} // namespace velnote
