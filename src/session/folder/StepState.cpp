#include "session/folder/StepState.h"

#include "platform/json/RawValue.h"
#include "platform/text/Characters.h"
#include "session/folder/JsonView.h"

#include <algorithm>
#include <limits>

namespace velnote {
using platform::Json;
using platform::optional;
using platform::required;

std::string_view rawValue(StepStatus status) {
    switch (status) {
    case StepStatus::pending:
        return "pending";
    case StepStatus::running:
        return "running";
    case StepStatus::done:
        return "done";
    case StepStatus::failed:
        return "failed";
    case StepStatus::skipped:
        return "skipped";
    }
    return "pending";
}

void to_json(Json& j, StepStatus status) {
    j = std::string(rawValue(status));
}

void from_json(const Json& j, StepStatus& status) {
    status = platform::decodeRawValue<StepStatus>(j, "step status");
}

void StepState::markFailed(std::string message, std::optional<std::chrono::sys_seconds> endedAt,
                           bool lasting) {
    status = StepStatus::failed;
    // The text may carry a server's whole reply or a name read from a file.
    error = platform::boundedText(message);
    if (endedAt)
        completedAt = endedAt;
    // A count read from a damaged file may already sit at the top of the range.
    if (retryCount < std::numeric_limits<std::int64_t>::max())
        retryCount += 1;
    // The run ended by itself: the process outlived it.
    interruptedRuns = 0;
    loadingModel = false;
    waitsForUser = lasting;
    reportingFailure = false;
}

void StepState::beginFailureReport(std::string message, std::optional<std::chrono::sys_seconds> endedAt,
                                   bool lasting) {
    const std::int64_t interrupted = interruptedRuns;
    markFailed(std::move(message), endedAt, lasting);
    interruptedRuns = interrupted;
    reportingFailure = true;
}

void StepState::endFailureReport() {
    if (!reportingFailure)
        return;
    reportingFailure = false;
    interruptedRuns = 0;
}

void to_json(Json& j, const StepState& s) {
    j = Json::object();
    j["status"] = s.status;
    platform::setIfPresent(j, "startedAt", s.startedAt);
    platform::setIfPresent(j, "completedAt", s.completedAt);
    platform::setIfPresent(j, "error", s.error);
    j["retryCount"] = s.retryCount;
    if (s.interruptedRuns > 0)
        j["interruptedRuns"] = s.interruptedRuns;
    if (s.loadingModel)
        j["loadingModel"] = true;
    if (s.waitsForUser)
        j["waitsForUser"] = true;
    if (s.reportingFailure)
        j["reportingFailure"] = true;
}

template <class J> void from_json(const J& j, StepState& s) {
    s.status = required<StepStatus>(j, "status");
    s.startedAt = optional<std::chrono::sys_seconds>(j, "startedAt");
    s.completedAt = optional<std::chrono::sys_seconds>(j, "completedAt");
    s.error = optional<std::string>(j, "error");
    // A count below zero only comes from a damaged file. Read like an absent one: counting up
    // from it would grant the step more automatic runs than the retry rule allows.
    s.retryCount = std::max<std::int64_t>(optional<std::int64_t>(j, "retryCount").value_or(0), 0);
    s.interruptedRuns = std::max<std::int64_t>(optional<std::int64_t>(j, "interruptedRuns").value_or(0), 0);
    s.loadingModel = optional<bool>(j, "loadingModel").value_or(false);
    s.waitsForUser = optional<bool>(j, "waitsForUser").value_or(false);
    s.reportingFailure = optional<bool>(j, "reportingFailure").value_or(false);
}

// Every record above reads from the parsed tree and from a view of simdjson's document.
template void from_json(const Json&, StepState&);
template void from_json(const JsonView&, StepState&);

} // namespace velnote
