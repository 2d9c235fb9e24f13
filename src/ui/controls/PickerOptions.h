#pragma once

#include <string>
#include <vector>

namespace velnote {

// The fixed lists of the pickers that more than one window shows.

// One entry of a language picker: the code stored when chosen and its name.
struct LanguageOption {
    std::string id;
    std::string label;
    bool operator==(const LanguageOption&) const = default;
};

// The ten languages a recording can use, named in the current locale's language (the code itself
// where the locale has no name for it). The input list starts with "auto" ("Auto Detect").
struct LanguageOptions {
    static std::vector<LanguageOption> outputLanguages();
    static std::vector<LanguageOption> inputLanguages();
    // The name of `code` in the current locale; `code` when there is none.
    static std::string displayName(const std::string& code);
};

// The local summary models the pickers offer, in this order.
const std::vector<std::string>& localSummaryModels();

// A local summary model as its pickers show it: "Qwen2.5-7B-Instruct-Q4_K_M.gguf (4.68 GB download)"
// while its file is not on this computer, "… (4.68 GB, on disk)" once it is; a model of no known
// size as it stands. Reads the disk.
std::string localSummaryModelLabel(const std::string& model);

} // namespace velnote
