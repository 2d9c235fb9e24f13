#include "providers/cli/ClaudeResult.h"

namespace velnote {

std::optional<RemoteAISummarizationError> claudeReportedError(const platform::Json& event,
                                                              const std::string& command) {
    const auto flag = event.find("is_error");
    if (flag == event.end() || !flag->is_boolean() || !flag->get<bool>())
        return std::nullopt;
    const auto result = event.find("result");
    const bool hasText = result != event.end() && result->is_string() && !result->get<std::string>().empty();
    return RemoteAISummarizationError::cliFailed(
        command, 1,
        hasText ? result->get<std::string>() : "claude CLI reported an error with no result text");
}

} // namespace velnote
