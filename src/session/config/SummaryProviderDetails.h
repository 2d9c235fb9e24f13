#pragma once

#include "session/config/SummaryProvider.h"

#include <optional>
#include <string>

namespace velnote {

class UserSettings;

// What a summary provider runs with, from the settings of the moment: its model, its address,
// and the command and argument template of a command-line tool. Every place that records a
// provider in a session (a new recording, the retry dialog, the re-summarize panel, the session
// settings) takes the model and address from here, so a key only ever goes to its own
// provider's host and a provider never inherits another's model.
struct SummaryProviderDetails {
    std::optional<std::string> model{};
    std::optional<std::string> baseURL{};
    std::optional<std::string> command{};
    std::optional<std::string> args{}; // "{prompt}" stands for the prompt

    bool operator==(const SummaryProviderDetails&) const = default;
};

// The model setting (trimmed, else the provider's default) and the address: the fixed endpoint
// of OpenAI, OpenRouter, the Copilot API and Claude; "ollamaBaseURL" and "geminiBaseURL"
// (trimmed) or their default endpoints; none for the local, on-device and command-line ones.
SummaryProviderDetails resolveSummaryProviderDetails(SummaryProvider provider, const UserSettings& settings);

// The same for the live summary, whose own model settings win over the summary's:
// "liveSummaryOpenRouterModel" for OpenRouter and "liveSummaryProviderModel" (where the
// live-summary preferences keep the model of the command-line tools) for those tools. A recording
// starts with these, and a live-summary provider chosen during it takes them too.
SummaryProviderDetails resolveLiveSummaryProviderDetails(SummaryProvider provider,
                                                         const UserSettings& settings);

} // namespace velnote
