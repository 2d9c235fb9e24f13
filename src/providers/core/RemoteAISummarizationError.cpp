#include "providers/core/RemoteAISummarizationError.h"

#include "platform/http/HttpUrl.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Characters.h"
#include "session/l10n/L10n.h"

namespace velnote {
namespace {

using Kind = RemoteAISummarizationError::Kind;

std::string usageLimitText(const std::string& command) {
    return L10n::localized("L10n.RemoteSummaryError.usageLimit",
                           "The summary API's usage limit (quota / rate limit) was reached. Please try again "
                           "later. (%@)",
                           {command});
}

std::string describe(Kind kind, const std::string& detail, const std::string& command, std::int32_t status,
                     const std::string& standardError) {
    switch (kind) {
    case Kind::missingSetting:
        return L10n::localized("L10n.RemoteSummaryError.missingSetting", "A summary setting is missing: %@",
                               {detail});
    case Kind::invalidEndpoint:
        return L10n::localized("L10n.RemoteSummaryError.invalidEndpoint",
                               "The summary API endpoint is invalid: %@", {detail});
    case Kind::httpError:
        return L10n::localized("L10n.RemoteSummaryError.httpError", "The summary API call failed: %@",
                               {detail});
    case Kind::cliUnavailableInAppStore:
        return L10n::localized("L10n.SummaryError.cliUnavailable", "%@ is not available in this edition",
                               {detail});
    case Kind::cliFailed:
        if (mentionsUsageLimit(standardError))
            return usageLimitText(command);
        return L10n::localized("L10n.RemoteSummaryError.cliFailed", "The CLI run failed: %@ (status=%ld) %@",
                               {command, std::int64_t{status}, standardError});
    case Kind::cliTimeout:
        if (mentionsUsageLimit(standardError))
            return usageLimitText(command);
        return L10n::localized("L10n.RemoteSummaryError.cliTimeout", "The CLI timed out: %@", {command});
    case Kind::invalidProvider:
        return L10n::localized("L10n.RemoteSummaryError.invalidProvider",
                               "This provider is not served by the remote summary service: %@", {detail});
    case Kind::providerTemporarilyUnavailable:
        return L10n::localized("L10n.RemoteSummaryError.providerTemporarilyUnavailable",
                               "This provider is not available yet: %@", {detail});
    case Kind::emptyResponse:
        break;
    }
    return L10n::localized("L10n.SummaryError.emptySummary", "The summary was empty");
}

} // namespace

RemoteAISummarizationError::RemoteAISummarizationError(Kind kind, std::string detail, std::string command,
                                                       std::int32_t status, std::string standardError)
    : std::runtime_error(describe(kind, detail, command, status, standardError)), kind_(kind),
      detail_(std::move(detail)), command_(std::move(command)), status_(status),
      standardError_(std::move(standardError)) {}

bool RemoteAISummarizationError::isLasting() const noexcept {
    switch (kind_) {
    case Kind::missingSetting:
    case Kind::invalidEndpoint:
    case Kind::cliUnavailableInAppStore:
    case Kind::invalidProvider:
        return true;
    case Kind::httpError:
    case Kind::cliFailed:
    case Kind::cliTimeout:
    case Kind::providerTemporarilyUnavailable:
    case Kind::emptyResponse:
        break;
    }
    return false;
}

bool mentionsUsageLimit(const std::string& standardError) {
    const std::string lower = platform::asciiLowercased(standardError);
    for (const char* word : {"quota exceeded", "rate limit", "429"}) {
        if (lower.find(word) != std::string::npos)
            return true;
    }
    return false;
}

RemoteAISummarizationError RemoteAISummarizationError::missingSetting(std::string name) {
    return {Kind::missingSetting, std::move(name), "", 0, ""};
}
RemoteAISummarizationError RemoteAISummarizationError::invalidEndpoint(std::string endpoint) {
    return {Kind::invalidEndpoint, platform::withoutCredentials(endpoint), "", 0, ""};
}
RemoteAISummarizationError RemoteAISummarizationError::httpError(std::string detail) {
    return {Kind::httpError, std::move(detail), "", 0, ""};
}
RemoteAISummarizationError RemoteAISummarizationError::cliUnavailableInAppStore(std::string provider) {
    return {Kind::cliUnavailableInAppStore, std::move(provider), "", 0, ""};
}
// A tool may say megabytes before it fails; the error shown, stored and logged keeps their beginning.
RemoteAISummarizationError RemoteAISummarizationError::cliFailed(std::string command, std::int32_t status,
                                                                 std::string standardError) {
    return {Kind::cliFailed, "", std::move(command), status, platform::boundedText(standardError)};
}
RemoteAISummarizationError RemoteAISummarizationError::cliTimeout(std::string command,
                                                                  std::string standardError) {
    return {Kind::cliTimeout, "", std::move(command), 0, platform::boundedText(standardError)};
}
RemoteAISummarizationError RemoteAISummarizationError::invalidProvider(std::string provider) {
    return {Kind::invalidProvider, std::move(provider), "", 0, ""};
}
RemoteAISummarizationError RemoteAISummarizationError::providerTemporarilyUnavailable(std::string provider) {
    return {Kind::providerTemporarilyUnavailable, std::move(provider), "", 0, ""};
}
RemoteAISummarizationError RemoteAISummarizationError::emptyResponse() {
    return {Kind::emptyResponse, "", "", 0, ""};
}

} // namespace velnote
