#pragma once

#include "summary/core/StructuredSummaryResponse.h"

#include <optional>
#include <string>
#include <string_view>

// Turns a provider's raw answer into the summary JSON and renders it as the
// Markdown body of "summary.md". Stateless; any thread.
namespace velnote::SummaryParser {

// The summary JSON found in `text`: the first "```json" fenced object, else
// the span from the first "{" to the last "}", decoded strictly. When that
// fails (logged), the whole trimmed text as one untitled "markdown" section.
// Never fails.
StructuredSummaryResponse parse(std::string_view text);

// The summary JSON as parse() finds it, or nothing when it does not decode (logged).
std::optional<StructuredSummaryResponse> parseStructured(std::string_view text);

// The whole trimmed text as one untitled "markdown" section.
StructuredSummaryResponse rawMarkdown(std::string_view text);

// "# " title, then each section's "## " heading and content, each section
// followed by an empty line; trimmed and ending in exactly one "\n". The title and
// headings are one line each: their line breaks and other controls become spaces.
std::string buildMarkdown(const StructuredSummaryResponse& response);

} // namespace velnote::SummaryParser
