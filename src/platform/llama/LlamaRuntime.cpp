#include "platform/llama/LlamaRuntime.h"

#include "platform/logging/Logger.h"
#include "platform/ml/kernels/CpuSupport.h"
#include "platform/ml/networks/GgmlSupport.h"
#include "platform/process/HelperProgram.h"
#include "platform/process/ProcessIdentity.h"
#include "platform/process/ResidentMemory.h"

#include <atomic>
#include <dlfcn.h>
#include <ggml-cpu.h>
#include <mutex>
#include <stdexcept>
#include <string>

namespace velnote::platform {
namespace {

void logErrors(ggml_log_level level, const char* text, void*) {
    if (level != GGML_LOG_LEVEL_ERROR || text == nullptr)
        return;
    std::string line(text);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    static const auto& log = *new Logger("io.hushtape.velnote", "summarize"); // outlives threads at exit
    log.error("llama.cpp: {}", line);
}

struct LoadedLibrary : LlamaFunctions {
    void* handle = nullptr;
};

// The library loaded now, and the functions of it that llama() gives.
std::mutex libraryMutex;
std::weak_ptr<const LlamaFunctions> heldLibrary; // under libraryMutex
std::atomic<const LlamaFunctions*> loadedFunctions{nullptr};

void unloadLibrary(const LoadedLibrary* library) {
    {
        std::lock_guard lock(libraryMutex);
        // A hold taken meanwhile opened the library again: it stays loaded and started.
        if (heldLibrary.expired()) {
            library->backend_free();
            loadedFunctions.store(nullptr);
        }
        ::dlclose(library->handle);
    }
    delete library;
}

// This process's llama.cpp library, found once.
const std::filesystem::path& libraryFile() {
    static const std::filesystem::path file = llamaLibraryFile(programBehind("/proc/self/exe").value_or(""));
    return file;
}

std::unique_ptr<LoadedLibrary> loadLibrary() {
    void* handle = ::dlopen(libraryFile().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        throw std::runtime_error(std::string("llama.cpp's library could not be loaded: ") +
                                 (reason ? reason : libraryFile().string()));
    }
    auto library = std::make_unique<LoadedLibrary>();
    library->handle = handle;
    std::string missing;
#define VELNOTE_LLAMA_LOOKUP(name)                                                                           \
    library->name = reinterpret_cast<decltype(library->name)>(::dlsym(handle, "llama_" #name));              \
    if (library->name == nullptr)                                                                            \
        missing += " llama_" #name;
    VELNOTE_LLAMA_FUNCTIONS(VELNOTE_LLAMA_LOOKUP)
#undef VELNOTE_LLAMA_LOOKUP
    if (!missing.empty()) {
        ::dlclose(handle);
        throw std::runtime_error("llama.cpp's library lacks" + missing);
    }
    return library;
}

} // namespace

LlamaLibrary holdLlamaLibrary() {
    // llama.cpp computes on the same ggml CPU back-end as the speech models.
    ml::requireCpuSupport();
    std::lock_guard lock(libraryMutex);
    if (LlamaLibrary held = heldLibrary.lock())
        return held;
    std::unique_ptr<LoadedLibrary> library = loadLibrary();
    library->backend_init();
    // llama_log_set also replaces ggml's callback, which ggml's other user routes.
    ml::installLoggerSharingGgml([&] { library->log_set(&logErrors, nullptr); });
    LlamaLibrary held(library.release(),
                      [](const LlamaFunctions* f) { unloadLibrary(static_cast<const LoadedLibrary*>(f)); });
    heldLibrary = held;
    loadedFunctions.store(held.get());
    return held;
}

const LlamaFunctions& llama() {
    return *loadedFunctions.load();
}

std::filesystem::path llamaLibraryFile(const std::filesystem::path& program) {
    const std::filesystem::path built = VELNOTE_LLAMA_LIBRARY;
    return installedElseBuilt(
        program, std::filesystem::path(VELNOTE_LIBRARY_DIR_FROM_PROGRAM) / built.filename(), built);
}

bool llamaLibraryLoaded() {
    return isMapped(libraryFile());
}

void LlamaThreadpoolDeleter::operator()(ggml_threadpool* pool) const {
    ggml_threadpool_free(pool);
    // ggml runs the pool's computations on OpenMP workers, which outlive the pool.
    ml::endComputeWorkers();
}

LlamaThreadpool newLlamaThreadpool(int threads) {
    auto params = ggml_threadpool_params_default(threads);
    return LlamaThreadpool(ggml_threadpool_new(&params));
}

} // namespace velnote::platform
