#pragma once

#include "platform/json/Json.h"
#include "providers/core/RemoteAISummarizationError.h"

#include <optional>
#include <string>

namespace velnote {

// The failure the Claude tool's result `event` reports ("is_error": true), with the event's result
// text, or a fixed one when it has none; std::nullopt when it reports none. The tool reports some
// failures (a spent balance, a refused login) this way and still exits with 0, so whoever reads its
// result must look before taking the text as an answer.
std::optional<RemoteAISummarizationError> claudeReportedError(const platform::Json& event,
                                                              const std::string& command);

} // namespace velnote
