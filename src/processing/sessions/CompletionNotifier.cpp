#include "processing/sessions/CompletionNotifier.h"

#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/SystemClock.h"
#include "platform/text/Characters.h"
#include "processing/queue/SessionDiscovery.h"
#include "session/VelnoteLogger.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/l10n/L10n.h"
#include "state/AppState.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velnote {
namespace {

namespace fs = std::filesystem;

std::string joined(const std::vector<std::string>& names) {
    const auto separator = L10n::localized("L10n.Processing.stepSeparator", ", ");
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : separator) + name;
    return text;
}

// A failure no automatic retry follows: past the retry limit, stopped by the crash guard, or of a
// cause only the user can mend.
bool isFinalFailure(const StepState& step) {
    return step.status == StepStatus::failed &&
           (step.retryCount > SessionDiscovery::kMaxAutomaticRetryCount || step.waitsForUser ||
            step.stoppedByCrashGuard());
}

bool notifiedSince(const std::optional<std::chrono::sys_seconds>& sentAt,
                   const std::optional<std::chrono::sys_seconds>& failedAt) {
    return sentAt && (!failedAt || *sentAt >= *failedAt);
}

// After the session's notification went out (a success, or a failure that was retried), the
// last failure of a step still reaches the user once.
bool hasUnreportedFinalFailure(const SessionMetadata& m) {
    for (const StepState* step : {&m.steps.transcription, &m.steps.summary}) {
        if (isFinalFailure(*step) && !notifiedSince(m.completionNotificationSentAt, step->completedAt) &&
            !notifiedSince(m.finalFailureNotificationSentAt, step->completedAt))
            return true;
    }
    return false;
}

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isWordCharacter(char c) {
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_';
}

bool isSchemeCharacter(char c) {
    return (isWordCharacter(c) && c != '_') || c == '+' || c == '.' || c == '-';
}

bool isSpace(char c) {
    return std::string_view(" \t\n\v\f\r").find(c) != std::string_view::npos;
}

// The end of the run from `from` of characters that are neither white space nor in `stops`.
std::size_t runEnd(std::string_view text, std::size_t from, std::string_view stops) {
    while (from < text.size() && !isSpace(text[from]) && stops.find(text[from]) == std::string_view::npos)
        ++from;
    return from;
}

// Where the address whose "://" sits at `separator` starts: the first letter, after `floor`, of
// the scheme characters before it that begins a word; npos when none does.
std::size_t schemeStart(std::string_view text, std::size_t separator, std::size_t floor) {
    std::size_t start = separator;
    while (start > floor && isSchemeCharacter(text[start - 1]))
        --start;
    for (; start < separator; ++start) {
        if (isAsciiLetter(text[start]) && (start == 0 || !isWordCharacter(text[start - 1])))
            return start;
    }
    return std::string_view::npos;
}

// A notification speaks to the user: an address in an error text ("scheme://user@host/path") is
// shortened to its host. One pass over the text, however long a server made it.
std::string withoutAddresses(std::string_view text) {
    constexpr std::string_view hostStops = "/?#\"'<>()";
    constexpr std::string_view addressStops = "\"'<>()";
    std::string shortened;
    std::size_t copied = 0;
    for (std::size_t separator = text.find("://"); separator != std::string_view::npos;
         separator = text.find("://", separator + 1)) {
        const std::size_t start = schemeStart(text, separator, copied);
        if (start == std::string_view::npos)
            continue;
        std::size_t host = separator + 3;
        const std::size_t userEnd = runEnd(text, host, "/@");
        if (userEnd < text.size() && text[userEnd] == '@' &&
            runEnd(text, userEnd + 1, hostStops) > userEnd + 1)
            host = userEnd + 1;
        const std::size_t hostEnd = runEnd(text, host, hostStops);
        if (hostEnd == host)
            continue;
        shortened.append(text.substr(copied, start - copied)).append(text.substr(host, hostEnd - host));
        copied = runEnd(text, hostEnd, addressStops);
        separator = copied - 1;
    }
    return shortened.append(text.substr(copied));
}

} // namespace

CompletionNotifier::CompletionNotifier(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    if (!dependencies_.center)
        throw std::invalid_argument("CompletionNotifier needs a notification center");
    if (!dependencies_.clock)
        dependencies_.clock = &platform::SystemClock::shared();
    if (!dependencies_.mainDispatcher)
        dependencies_.mainDispatcher = &platform::MainDispatcher::shared();
    if (!dependencies_.setLastTranscriptPath) {
        dependencies_.setLastTranscriptPath = [](std::optional<fs::path> path) {
            AppState::shared().setLastTranscriptPath(std::move(path));
        };
    }
    if (!dependencies_.showUndelivered) {
        dependencies_.showUndelivered = [](std::string text) {
            AppState::shared().setStatusMessage(std::move(text));
        };
    }
}

platform::NotificationCategory CompletionNotifier::category() {
    return {kCategoryIdentifier,
            {{kShowInFinderActionIdentifier,
              L10n::localized("L10n.Notifications.showInFinderActionTitle", "Show in Finder")}}};
}

void CompletionNotifier::notifyCompletion(const fs::path& sessionDir) {
    const auto& log = VelnoteLogger::processing();
    const auto folderName = sessionDir.filename().string();
    SessionMetadata metadata;
    try {
        metadata = SessionMetadataStore::read(sessionDir);
    } catch (const std::exception& e) {
        log.error("failed to read session metadata for completion notification: {}: {}", folderName,
                  e.what());
        return;
    }
    const bool finalFailureOnly = metadata.completionNotificationSentAt.has_value();
    if (finalFailureOnly && !hasUnreportedFinalFailure(metadata))
        return;

    struct Step {
        const StepState& state;
        std::string name;
        const char* resultFile;
    };
    const Step steps[] = {
        {metadata.steps.transcription, L10n::localized("L10n.Processing.transcription", "Transcription"),
         "transcript.txt"},
        {metadata.steps.summary, L10n::localized("L10n.Processing.summary", "Summary"), "summary.md"},
    };
    std::vector<fs::path> resultFiles;
    std::vector<std::string> doneNames;
    std::vector<std::string> failedNames;
    std::optional<std::string> errorText;
    for (const auto& step : steps) {
        std::error_code missing;
        if (step.state.status == StepStatus::done && !finalFailureOnly) {
            doneNames.push_back(step.name);
            if (fs::exists(sessionDir / step.resultFile, missing))
                resultFiles.push_back(sessionDir / step.resultFile);
        }
        if (step.state.status == StepStatus::failed) {
            failedNames.push_back(step.name);
            if (!errorText && step.state.error)
                errorText = step.state.error;
        }
    }
    if (resultFiles.empty() && failedNames.empty())
        return;

    std::optional<fs::path> lastTranscript;
    if (!resultFiles.empty())
        lastTranscript = resultFiles.front();
    dependencies_.mainDispatcher->post(
        [set = dependencies_.setLastTranscriptPath, lastTranscript] { set(lastTranscript); });

    platform::NotificationRequest request;
    request.identifier = kIdentifierPrefix + folderName;
    request.categoryIdentifier = kCategoryIdentifier;
    request.playsDefaultSound = true;
    const bool failed = !failedNames.empty();
    request.userInfo = {{kSessionDirKey, sessionDir.string()}, {kHasErrorKey, failed}};
    if (failed) {
        request.title = L10n::localized("L10n.Notifications.processingFailedTitle", "Velnote: Failed");
        request.body = errorText && !errorText->empty()
                           ? L10n::localized("L10n.Notifications.processingFailedBody", "%@ %@ failed. %@",
                                             {folderName, joined(failedNames),
                                              withoutAddresses(platform::boundedText(*errorText))})
                           : L10n::localized("L10n.Notifications.processingFailedNoSteps",
                                             "%@ processing failed.", {folderName});
    } else {
        request.title = L10n::localized("L10n.Notifications.processingCompletedTitle", "Velnote: Completed");
        const std::vector<L10nArg> arguments{folderName, joined(doneNames)};
        request.body = L10n::localized("L10n.Notifications.processingCompletedBody",
                                       "%@ %@ completed. Click to open summary.", arguments);
        request.bodyWithoutActions = L10n::localized("L10n.Notifications.processingCompletedBodyNoClick",
                                                     "%@ %@ completed.", arguments);
    }

    try {
        dependencies_.center->add(request);
    } catch (const std::exception& e) {
        // Never a silent end to a session's processing: the news goes to the log and the status line.
        log.error("failed to deliver completion notification: {}: {}: {}", e.what(), request.title,
                  request.body);
        // The status line takes no click either.
        const std::string text =
            request.bodyWithoutActions.empty() ? request.body : request.bodyWithoutActions;
        dependencies_.mainDispatcher->post([show = dependencies_.showUndelivered, text] { show(text); });
        return;
    }
    try {
        const auto sentAt = std::chrono::floor<std::chrono::seconds>(dependencies_.clock->wallNow());
        SessionMetadataStore::update(sessionDir, [sentAt, finalFailureOnly](SessionMetadata& m) {
            (finalFailureOnly ? m.finalFailureNotificationSentAt : m.completionNotificationSentAt) = sentAt;
        });
    } catch (const std::exception& e) {
        log.error("failed to deliver completion notification: {}", e.what());
    }
}

} // namespace velnote
