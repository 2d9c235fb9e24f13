#pragma once

#include <filesystem>
#include <llama.h>
#include <memory>

struct ggml_threadpool;

namespace velnote::platform {

// The llama.cpp functions the application calls, by their names without "llama_".
#define VELNOTE_LLAMA_FUNCTIONS(X)                                                                           \
    X(backend_init)                                                                                          \
    X(backend_free)                                                                                          \
    X(log_set)                                                                                               \
    X(model_default_params)                                                                                  \
    X(model_load_from_file)                                                                                  \
    X(model_free)                                                                                            \
    X(model_get_vocab)                                                                                       \
    X(model_has_decoder)                                                                                     \
    X(model_n_ctx_train)                                                                                     \
    X(model_chat_template)                                                                                   \
    X(chat_apply_template)                                                                                   \
    X(context_default_params)                                                                                \
    X(init_from_model)                                                                                       \
    X(free)                                                                                                  \
    X(attach_threadpool)                                                                                     \
    X(set_n_threads)                                                                                         \
    X(set_abort_callback)                                                                                    \
    X(decode)                                                                                                \
    X(get_logits_ith)                                                                                        \
    X(batch_init)                                                                                            \
    X(batch_free)                                                                                            \
    X(batch_get_one)                                                                                         \
    X(tokenize)                                                                                              \
    X(token_to_piece)                                                                                        \
    X(vocab_n_tokens)                                                                                        \
    X(vocab_is_eog)                                                                                          \
    X(vocab_get_text)                                                                                        \
    X(vocab_get_attr)                                                                                        \
    X(sampler_chain_default_params)                                                                          \
    X(sampler_chain_init)                                                                                    \
    X(sampler_chain_add)                                                                                     \
    X(sampler_init_greedy)                                                                                   \
    X(sampler_sample)                                                                                        \
    X(sampler_free)

struct LlamaFunctions {
#define VELNOTE_LLAMA_POINTER(name) decltype(&::llama_##name) name = nullptr;
    VELNOTE_LLAMA_FUNCTIONS(VELNOTE_LLAMA_POINTER)
#undef VELNOTE_LLAMA_POINTER
};

// A hold on llama.cpp's library. The first hold loads it, starts its back-end and installs its
// log callback; when the last hold goes, the library is unloaded, and with it what its statics
// took (a character table of 2 MB that its first tokenization builds): a model's idle unload then
// gives back all that generating took. Every user of llama.cpp holds it while it keeps a model.
using LlamaLibrary = std::shared_ptr<const LlamaFunctions>;

// Throws ml::ModelError(unsupportedProcessor) when this processor lacks a feature ggml was built
// to use, before llama.cpp runs anything, and std::runtime_error when the library cannot be loaded.
// llama.cpp's errors go to the "summarize" log; the lines it writes for every step of a load are
// dropped.
LlamaLibrary holdLlamaLibrary();

// The functions of the library loaded now; only while the caller, or what it works for, holds it.
const LlamaFunctions& llama();

// Whether llama.cpp's library is in the process's memory now.
bool llamaLibraryLoaded();

// The llama.cpp library `program` loads: the copy its installation carries, else the one this
// build linked.
std::filesystem::path llamaLibraryFile(const std::filesystem::path& program);

struct LlamaThreadpoolDeleter {
    void operator()(ggml_threadpool* pool) const;
};
using LlamaThreadpool = std::unique_ptr<ggml_threadpool, LlamaThreadpoolDeleter>;

// `threads` workers kept for one whole generation (llama_attach_threadpool): without a pool of its
// own, every token's decode starts and joins its threads afresh. Made before the context it
// serves, so that it is freed after it; null when llama.cpp could not start one. Freeing it also
// ends the OpenMP workers the freeing thread's computations kept (ml::endComputeWorkers), so it is
// freed on the thread that generated.
LlamaThreadpool newLlamaThreadpool(int threads);

} // namespace velnote::platform
