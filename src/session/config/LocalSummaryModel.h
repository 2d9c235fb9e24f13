#pragma once

#include <string>
#include <string_view>

namespace velnote {

// The local summary model a new home starts with, named by the GGUF file that runs.
inline constexpr std::string_view kDefaultLocalSummaryModel = "Qwen2.5-7B-Instruct-Q4_K_M.gguf";

// The GGUF file name `model` stands for. Settings and sessions stored by earlier versions name the
// known models by ids of another runtime ("qwen2.5-7b-instruct-mlx-4bit"): those read as their
// file; any other name stands as it is.
std::string localSummaryModelFile(std::string_view model);

} // namespace velnote
