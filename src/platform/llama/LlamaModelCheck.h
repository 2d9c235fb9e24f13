#pragma once

#include "platform/process/AvailableMemory.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velnote::platform {

struct LlamaModelCheckOptions {
    // The checking program; empty: "velnote-check-model" beside the running program, else in the
    // build's program folder.
    std::filesystem::path program;
    // A file whose load, tokenizing and decode take more processor time than this is refused, and
    // so is a check that has not ended after ten times as much time on the clock (a child that
    // waits on nothing): a machine busy with other work stretches the check's wall time, not the
    // work it does.
    std::chrono::milliseconds timeLimit = std::chrono::seconds(60);
};

// Whether llama.cpp can use the model file at `model`: std::nullopt when it can, else why not.
//
// llama.cpp aborts the process on some malformed files (a vocabulary with a duplicate token hits
// an assertion), so the file is first loaded in a short-lived child process that tokenizes a line
// and decodes it once. The answer is kept for the process's life, keyed by path, size and
// modification time, so a file is checked once until it changes; a check that ran out of time is
// not kept. A child that cannot start for want of descriptors says nothing of the file: its
// ProcessLaunchError is thrown. Any thread; blocks while the child runs.
std::optional<std::string> checkLlamaModelFile(const std::filesystem::path& model,
                                               const LlamaModelCheckOptions& options = {});

// What a model file needs beside its weights: a summary's context and llama.cpp's working buffers.
inline constexpr std::uint64_t kLlamaWorkingBytes = std::uint64_t{512} << 20;

using LlamaMemoryShortfall = MemoryShortfall;

// What loading `model` needs (its size and kLlamaWorkingBytes) against what the system can give
// (`availableMemory`; empty: platform::availableMemory), when it needs more; std::nullopt when it
// fits, the system gives no figure, or the file's size cannot be read.
//
// Weights that do not fit are read from the disk again for every token, or, where llama.cpp
// copies them into a layout of its own, get the process killed for want of memory, and a step
// killed so starts again at the next launch to be killed again.
std::optional<LlamaMemoryShortfall>
llamaMemoryShortfall(const std::filesystem::path& model,
                     const std::function<std::optional<std::uint64_t>()>& availableMemory = {});

} // namespace velnote::platform
