#include "summary/core/NativeSummarizationError.h"

#include "platform/text/Split.h"
#include "session/l10n/L10n.h"

namespace velnote {
namespace {

std::string describe(NativeSummarizationError::Kind kind, const std::string& subject,
                     const std::vector<std::string>& searchedPaths, const std::string& reason) {
    using Kind = NativeSummarizationError::Kind;
    switch (kind) {
    case Kind::cliUnavailableInAppStore:
        return L10n::localized("L10n.SummaryError.cliUnavailableInAppStore",
                               "%@ is not available in the App Store version", {subject});
    case Kind::modelNotFound:
        return L10n::localized("L10n.SummaryError.modelNotFound", "Model not found: %@ / searched=%@",
                               {subject, platform::joined(searchedPaths, ",")});
    case Kind::noModelSpec:
        return L10n::localized("L10n.SummaryError.noModelSpec",
                               "This model cannot be downloaded automatically: %@", {subject});
    case Kind::modelDownloadFailed:
        return L10n::localized("L10n.SummaryError.modelDownloadFailed",
                               "The automatic download of the model failed: %@ / %@", {subject, reason});
    case Kind::emptySummary:
        break;
    case Kind::storageDirectoryUnavailable:
        return L10n::localized("L10n.SummaryError.storageDirectoryUnavailable",
                               "The folder for models could not be found");
    }
    return L10n::localized("L10n.SummaryError.emptySummary", "The summary came back empty");
}

} // namespace

NativeSummarizationError::NativeSummarizationError(Kind kind, std::string subject,
                                                   std::vector<std::string> searchedPaths, std::string reason)
    : std::runtime_error(describe(kind, subject, searchedPaths, reason)), kind_(kind),
      subject_(std::move(subject)), searchedPaths_(std::move(searchedPaths)), reason_(std::move(reason)) {}

NativeSummarizationError NativeSummarizationError::cliUnavailableInAppStore(std::string provider) {
    return {Kind::cliUnavailableInAppStore, std::move(provider), {}, {}};
}

NativeSummarizationError NativeSummarizationError::modelNotFound(std::string model,
                                                                 std::vector<std::string> searchedPaths) {
    return {Kind::modelNotFound, std::move(model), std::move(searchedPaths), {}};
}

NativeSummarizationError NativeSummarizationError::noModelSpec(std::string model) {
    return {Kind::noModelSpec, std::move(model), {}, {}};
}

NativeSummarizationError NativeSummarizationError::modelDownloadFailed(std::string model,
                                                                       std::string reason) {
    return {Kind::modelDownloadFailed, std::move(model), {}, std::move(reason)};
}

NativeSummarizationError NativeSummarizationError::emptySummary() {
    return {Kind::emptySummary, {}, {}, {}};
}

NativeSummarizationError NativeSummarizationError::storageDirectoryUnavailable() {
    return {Kind::storageDirectoryUnavailable, {}, {}, {}};
}

} // namespace velnote
