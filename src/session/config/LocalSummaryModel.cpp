#include "session/config/LocalSummaryModel.h"

#include <array>
#include <utility>

namespace velnote {

std::string localSummaryModelFile(std::string_view model) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kEarlierIds{{
        {"qwen2.5-3b-instruct-mlx-4bit", "Qwen2.5-3B-Instruct-Q4_K_M.gguf"},
        {"qwen2.5-7b-instruct-mlx-4bit", "Qwen2.5-7B-Instruct-Q4_K_M.gguf"},
        {"qwen3-8b-instruct-mlx-4bit", "Qwen3-8B-Q4_K_M.gguf"},
        {"llama3-8b-instruct-mlx-4bit", "Meta-Llama-3-8B-Instruct-Q4_K_M.gguf"},
    }};
    for (const auto& [id, file] : kEarlierIds) {
        if (model == id)
            return std::string(file);
    }
    return std::string(model);
}

} // namespace velnote
