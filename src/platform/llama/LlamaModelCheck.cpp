#include "platform/llama/LlamaModelCheck.h"

#include "platform/fs/Files.h"
#include "platform/logging/Logger.h"
#include "platform/process/AvailableMemory.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/HelperProgram.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace velnote::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgramName = "velnote-check-model";

// The modification time as the file system gives it: a date past 2262 (a file touched to 2300)
// overflows the clock's nanoseconds.
struct FileKey {
    std::string path;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    auto operator<=>(const FileKey&) const = default;
};

std::optional<FileKey> keyOf(const fs::path& model) {
    struct stat info {};
    if (::stat(model.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileKey{model.string(), info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// llama.cpp's errors in the child, written to the log as the runtime writes them in this process;
// the last one is the answer's reason.
std::string logErrors(std::string_view text) {
    static const auto& log = *new Logger("io.hushtape.velnote", "summarize"); // outlives threads at exit
    constexpr int kMostLines = 20;
    std::string last;
    int lines = 0;
    std::size_t start = 0;
    while (start < text.size() && lines < kMostLines) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line(text.substr(start, end - start));
        start = end + 1;
        if (line.empty())
            continue;
        log.error("llama.cpp: {}", line);
        last = std::move(line);
        ++lines;
    }
    return last;
}

// The processor time `pid` and the children it has waited for have used, from /proc; zero when
// it cannot be read.
std::chrono::milliseconds processorTimeOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t nameEnd = text.rfind(')'); // the name may hold spaces and parentheses
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (nameEnd == std::string::npos || ticksPerSecond <= 0)
        return {};
    std::istringstream fields(text.substr(nameEnd + 1));
    std::string skipped; // state, ppid, pgrp, session, tty, tpgid, flags and the four fault counts
    for (int i = 0; i < 11; ++i)
        fields >> skipped;
    long long user = 0, system = 0, childrenUser = 0, childrenSystem = 0;
    if (!(fields >> user >> system >> childrenUser >> childrenSystem))
        return {};
    return std::chrono::milliseconds((user + system + childrenUser + childrenSystem) * 1000 / ticksPerSecond);
}

// Waits for the child's end while it has used less than `limit` of processor time and less than
// ten times `limit` has passed on the clock; whether it ended.
bool endsWithin(const ChildProcess& child, std::chrono::milliseconds limit) {
    constexpr int kWallFactor = 10;
    const auto wallDeadline = ChildProcess::Clock::now() + limit * kWallFactor;
    const auto step =
        std::max(std::chrono::milliseconds(10), std::min(limit / 10, std::chrono::milliseconds(500)));
    while (true) {
        const auto deadline = std::min(wallDeadline, ChildProcess::Clock::now() + step);
        if (child.waitForExit(deadline) == ChildProcess::WaitResult::exited)
            return true;
        if (ChildProcess::Clock::now() >= wallDeadline || processorTimeOf(child.pid()) >= limit)
            return false;
    }
}

struct Outcome {
    std::optional<std::string> failure;
    bool keep = true; // a verdict on the file, not on the machine's load
};

Outcome runCheck(const fs::path& model, const LlamaModelCheckOptions& options) {
    const fs::path program = options.program.empty() ? helperProgram(kProgramName) : options.program;
    std::unique_ptr<ChildProcess> child;
    try {
        // ggml's abort handler would otherwise start a debugger to print a backtrace.
        child = ChildProcess::launch({.executable = program.string(),
                                      .arguments = {model.string()},
                                      .environment = environmentWith("GGML_NO_BACKTRACE", "1"),
                                      .maxBufferedBytes = std::size_t{1} << 20});
    } catch (const ProcessLaunchError& e) {
        if (isOutOfDescriptors(e.code()))
            throw;
        return {"cannot start " + program.string() + ": " + e.what(), false};
    }
    child->writeInput({});
    if (!endsWithin(*child, options.timeLimit)) {
        child->forceKill();
        const auto ms = options.timeLimit.count();
        return {"not loaded within " +
                    (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"),
                false};
    }
    child->waitForOutputEnd(ChildProcess::Stream::standardOutput,
                            ChildProcess::Clock::now() + std::chrono::seconds(2));
    child->waitForOutputEnd(ChildProcess::Stream::standardError,
                            ChildProcess::Clock::now() + std::chrono::seconds(2));
    const std::string output = child->takeOutput(ChildProcess::Stream::standardOutput);
    if (child->terminationStatus() == 0 && output == "ok\n")
        return {};
    const std::string reason = logErrors(child->takeOutput(ChildProcess::Stream::standardError));
    return {reason.empty()
                ? "the check ended with status " + std::to_string(child->terminationStatus().value_or(-1))
                : reason};
}

} // namespace

std::optional<std::string> checkLlamaModelFile(const fs::path& model, const LlamaModelCheckOptions& options) {
    const std::optional<FileKey> key = keyOf(model);
    if (!key)
        return "not a regular file";
    static std::mutex mutex;
    static std::map<FileKey, std::optional<std::string>> verdicts;
    {
        std::lock_guard lock(mutex);
        if (const auto found = verdicts.find(*key); found != verdicts.end())
            return found->second;
    }
    Outcome outcome = runCheck(model, options);
    if (outcome.keep) {
        std::lock_guard lock(mutex);
        verdicts[*key] = outcome.failure;
    }
    return outcome.failure;
}

std::optional<LlamaMemoryShortfall>
llamaMemoryShortfall(const fs::path& model,
                     const std::function<std::optional<std::uint64_t>()>& availableMemory) {
    std::error_code error;
    const std::uintmax_t fileBytes = fs::file_size(model, error);
    if (error)
        return std::nullopt;
    return memoryShortfall(fileBytes + kLlamaWorkingBytes, availableMemory);
}

} // namespace velnote::platform
