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

// The tool's `output` read as its JSON; std::nullopt when it is no JSON (text printed with a user's
// own "--output-format text"). Output that opens as an object is the tool's report: when the
// reader refuses it (a lone surrogate of text cut inside a pair, a number beyond a double), throws
// cliFailed, since printed as it stands it would pass for an answer, an error report too.
std::optional<platform::Json> claudeJsonOutput(const std::string& output, const std::string& command);

} // namespace velnote
