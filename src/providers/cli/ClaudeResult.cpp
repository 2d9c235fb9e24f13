#include "providers/cli/ClaudeResult.h"

#include "platform/text/Whitespace.h"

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

std::optional<platform::Json> claudeJsonOutput(const std::string& output, const std::string& command) {
    try {
        return platform::parseJson(output);
    } catch (const platform::JsonDecodeError& e) {
        if (platform::trimWhitespace(output).starts_with('{'))
            throw RemoteAISummarizationError::cliFailed(
                command, 0, "the tool's JSON report cannot be read: " + e.problem());
        return std::nullopt;
    }
}

} // namespace velnote
