#include "platform/ml/networks/GgmlSupport.h"

#include "platform/concurrency/UsableProcessors.h"
#include "platform/logging/EngineLogging.h"

#include <cstdlib>
#include <filesystem>
#include <ggml.h>
#include <mutex>
#include <omp.h>
#include <string>
#include <unistd.h>

namespace velnote::platform::ml {

// libgomp spins about 100,000 times a millisecond: a worker waits about a tenth of a millisecond
// for the next computation, then sleeps.
constexpr const char* kWorkerSpins = "10000";

namespace {

void toEngineLog(ggml_log_level, const char* text, void*) {
    if (text == nullptr)
        return;
    std::string line(text);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty())
        basalith::Logging::debug("ggml:", line);
}

// Guards ggml's callback, which ggml itself keeps in an unguarded global.
std::mutex& callbackMutex() {
    static std::mutex mutex;
    return mutex;
}
bool installed = false; // under callbackMutex()

} // namespace

void installGgmlLogger() {
    std::lock_guard lock(callbackMutex());
    if (!installed) {
        ggml_log_set(&toEngineLog, nullptr);
        installed = true;
    }
}

void installLoggerSharingGgml(const std::function<void()>& install) {
    std::lock_guard lock(callbackMutex());
    install();
    ggml_log_set(&toEngineLog, nullptr);
    installed = true;
}

void startWithShortSpinningWorkers(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr)
        return;
    ::setenv("GOMP_SPINCOUNT", kWorkerSpins, 1);
    // Started again through the program's own path: the kernel names the process after the file
    // it runs, and "/proc/self/exe" would name it "exe" in every process list.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        ::execv(program.c_str(), argv);
    ::execv("/proc/self/exe", argv); // the file was replaced or removed since it started
    ::unsetenv("GOMP_SPINCOUNT");    // not started again: the runtime keeps what it read
}

int defaultThreadCount() {
    return usableProcessorCount();
}

void endComputeWorkers() {
    ::omp_pause_resource_all(omp_pause_soft);
}

} // namespace velnote::platform::ml
