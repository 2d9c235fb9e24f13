// velnote-check-model MODEL: loads a GGUF model with llama.cpp, tokenizes a line and decodes it
// once. Prints "ok" and exits 0 when all of it worked; otherwise says why on standard error and
// exits 1, or dies where llama.cpp aborts. The application runs it before loading a model itself.

#include <cstdio>
#include <llama.h>
#include <unistd.h>
#include <vector>

namespace {

int fail(const char* reason) {
    std::fprintf(stderr, "%s\n", reason);
    std::fflush(stderr);
    _exit(1);
}

void quiet(ggml_log_level level, const char* text, void*) {
    if (level == GGML_LOG_LEVEL_ERROR)
        std::fputs(text, stderr);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return fail("usage: velnote-check-model MODEL");
    llama_log_set(&quiet, nullptr);
    llama_backend_init();
    auto modelParams = llama_model_default_params();
    modelParams.n_gpu_layers = 0;
    llama_model* model = llama_model_load_from_file(argv[1], modelParams);
    if (model == nullptr)
        return fail("llama.cpp cannot load the model");
    const llama_vocab* vocab = llama_model_get_vocab(model);
    if (vocab == nullptr || !llama_model_has_decoder(model))
        return fail("the model has no vocabulary or no decoder");

    const char line[] = "Hello, this is a check.";
    std::vector<llama_token> tokens(64);
    const int count = llama_tokenize(vocab, line, sizeof line - 1, tokens.data(),
                                     static_cast<int>(tokens.size()), true, false);
    if (count < 1)
        return fail("llama.cpp cannot tokenize a line");
    auto contextParams = llama_context_default_params();
    contextParams.n_ctx = contextParams.n_batch = 128;
    contextParams.n_threads = contextParams.n_threads_batch = 2;
    llama_context* context = llama_init_from_model(model, contextParams);
    if (context == nullptr)
        return fail("llama.cpp cannot create a context");
    if (llama_decode(context, llama_batch_get_one(tokens.data(), count)) != 0)
        return fail("llama.cpp cannot decode");
    std::fputs("ok\n", stdout);
    std::fflush(stdout);
    // Nothing is freed: the process ends here, and a leak report must not change its status.
    _exit(0);
}
