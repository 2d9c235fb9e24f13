#include "summary/core/StructuredSummaryResponse.h"

namespace velnote {

using platform::required;
using platform::requiredText;

// A "\u0000" in an answer is refused: written into "summary.md", a NUL cuts the summary short for
// every reader that stops at it.
void from_json(const platform::Json& json, StructuredSummaryResponse::Section& section) {
    section.heading = requiredText(json, "heading");
    section.format = requiredText(json, "format");
    section.content = requiredText(json, "content");
}

void from_json(const platform::Json& json, StructuredSummaryResponse& response) {
    response.title = requiredText(json, "title");
    response.sections = required<std::vector<StructuredSummaryResponse::Section>>(json, "sections");
}

void to_json(platform::Json& json, const StructuredSummaryResponse::Section& section) {
    json = {{"heading", section.heading}, {"format", section.format}, {"content", section.content}};
}

void to_json(platform::Json& json, const StructuredSummaryResponse& response) {
    json = {{"title", response.title}, {"sections", response.sections}};
}

} // namespace velnote
