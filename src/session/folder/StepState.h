#pragma once

#include "platform/json/IsoDate.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velnote {

// Stored as its raw value; any other text makes "session.json" unreadable.
enum class StepStatus {
    pending, // still has to run
    running, // running now; a "session.lock" should exist
    done,
    failed,  // the last run failed
    skipped, // does not apply to the session's configuration
};

inline constexpr std::array<StepStatus, 5> kAllStepStatuses = {
    StepStatus::pending, StepStatus::running, StepStatus::done, StepStatus::failed, StepStatus::skipped};

constexpr const auto& allCases(StepStatus) {
    return kAllStepStatuses;
}
std::string_view rawValue(StepStatus status);

void to_json(platform::Json& j, StepStatus status);
void from_json(const platform::Json& j, StepStatus& status);

// The state of one processing step of a session.
struct StepState {
    StepStatus status = StepStatus::pending;
    std::optional<std::chrono::sys_seconds> startedAt{};   // when the step last started running
    std::optional<std::chrono::sys_seconds> completedAt{}; // when it last ended, done or failed
    std::optional<std::string> error{};                    // message of the last failure
    std::int64_t retryCount = 0;                           // failed runs; absent or negative in JSON: 0
    // Runs in a row that the end of the process cut short ("interruptedRuns", left out when 0): a
    // step the process died in is run once more, and fails when the process dies in it again.
    std::int64_t interruptedRuns = 0;
    // The running step is loading a model now ("loadingModel", left out when false): a process
    // that ends meanwhile was most likely brought down by the model file.
    bool loadingModel = false;
    // The last run failed for a cause only the user can mend (a missing model or key; "waitsForUser",
    // left out when false): no automatic retry, the failure is told at once.
    bool waitsForUser = false;
    // The run failed and its failure is being recorded and told now ("reportingFailure", left out
    // when false); interruptedRuns still counts the runs before it. A process that ends meanwhile
    // ended in the step, so a crash while telling a failure cannot repeat at every retry.
    bool reportingFailure = false;

    // A state with no dates, no error and no retries.
    static StepState fresh(StepStatus status) { return StepState{.status = status}; }

    // A run of the step failed: status failed, `message` (bounded) as its error, one more retry
    // counted, no interrupted runs; `endedAt`, when given, as completedAt (left as it was
    // otherwise); `lasting`: a retry cannot mend it.
    void markFailed(std::string message, std::optional<std::chrono::sys_seconds> endedAt,
                    bool lasting = false);
    // Failed, and no automatic retry follows whatever the count: the process died in it again, or
    // its cause waits for the user.
    bool waitsForUserRetry() const {
        return status == StepStatus::failed && (waitsForUser || interruptedRuns > 0);
    }

    // As markFailed, but the failure is still to be told: interrupted runs stay counted and
    // reportingFailure is set until endFailureReport.
    void beginFailureReport(std::string message, std::optional<std::chrono::sys_seconds> endedAt,
                            bool lasting = false);
    // The failure begun above has been told: the run ended by itself.
    void endFailureReport();

    // Running, or telling its failure: a process that ends now ends in the step.
    bool inFlight() const { return status == StepStatus::running || reportingFailure; }
    // Failed after the process died in it twice in a row: waits for the user's retry.
    bool stoppedByCrashGuard() const {
        return status == StepStatus::failed && interruptedRuns > 0 && !reportingFailure;
    }

    bool operator==(const StepState&) const = default;
};

// `J`: platform::Json or JsonView (session/folder/JsonView.h).
void to_json(platform::Json& j, const StepState& s);
template <class J> void from_json(const J& j, StepState& s);

} // namespace velnote
