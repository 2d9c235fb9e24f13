#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vocalith {

// What loading the variant folder and transcribing with `windows` windows at once add to the
// process's memory, about: the folder's files (the load reads every model into memory) and, per
// window and for the threads around them, working memory in step with the audio encoder's width.
// std::nullopt when the folder's encoder cannot be read (the load then says why).
//
// Measured with bench/speech_memory_bench on five minutes of speech: tiny.en (width 384, a 130 MiB
// folder) loads in 111 MiB and adds 142, 212 and 446 MiB transcribing 1, 4 and 16 windows at once;
// base (512, 238 MiB) loads in 184 MiB and adds 174, 329 and 588 MiB. Two copies of the longest
// stretch the application hands over (ten minutes) plus 64 KiB per unit of width for every window
// and four more cover each of them.
std::optional<std::uint64_t> memoryToRun(const std::filesystem::path& variantFolder, int windows);

} // namespace vocalith
