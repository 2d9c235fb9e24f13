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
        return L10n::localized("L10n.SummaryError.cliUnavailable", "%@ is not available in this edition",
                               {subject});
    case Kind::modelNotFound:
        return L10n::localized("L10n.SummaryError.modelNotFound",
                               "The summary model %@ was not found (looked in %@)",
                               {subject, platform::joined(searchedPaths, ", ")});
    case Kind::noModelSpec:
        return L10n::localized("L10n.SummaryError.noModelSpec",
                               "This model cannot be downloaded automatically: %@", {subject});
    case Kind::modelDownloadFailed:
        return L10n::localized("L10n.SummaryError.modelDownloadFailed",
                               "Could not download the summary model %@: %@", {subject, reason});
    case Kind::modelNotDownloaded:
        return L10n::localized("L10n.SummaryError.modelNotDownloaded",
                               "The summary model %@ is not on this computer. Get the file %@ from %@ on the "
                               "model hub and put it "
                               "in %@, or choose a model file in Preferences.",
                               {subject, reason, searchedPaths.at(0), searchedPaths.at(1)});
    case Kind::emptySummary:
        return L10n::localized("L10n.SummaryError.emptySummary", "The summary was empty");
    case Kind::storageDirectoryUnavailable:
        return L10n::localized("L10n.SummaryError.storageDirectoryUnavailable",
                               "Could not locate the folder to keep models in");
    case Kind::modelFileMissing:
        return L10n::localized("L10n.SummaryError.modelFileMissing",
                               "The summary model file %@ is not there. Choose a model file in Preferences.",
                               {subject});
    case Kind::modelRefused:
        return L10n::localized("L10n.SummaryError.modelRefused",
                               "The summary model file %@ could not be loaded. Choose another model file in "
                               "Preferences.",
                               {subject});
    case Kind::modelNeedsMoreMemory:
        return L10n::localized("L10n.SummaryError.modelNeedsMoreMemory",
                               "The summary model %@ needs about %@ MB of memory, and this computer has %@ "
                               "MB free. Close other programs, or choose a smaller model in Preferences.",
                               {subject, searchedPaths.at(0), searchedPaths.at(1)});
    }
    return {};
}

} // namespace

NativeSummarizationError::NativeSummarizationError(Kind kind, std::string subject,
                                                   std::vector<std::string> searchedPaths, std::string reason)
    : std::runtime_error(describe(kind, subject, searchedPaths, reason)), kind_(kind),
      subject_(std::move(subject)), searchedPaths_(std::move(searchedPaths)), reason_(std::move(reason)) {}

bool NativeSummarizationError::isLasting() const noexcept {
    switch (kind_) {
    case Kind::cliUnavailableInAppStore:
    case Kind::modelNotFound:
    case Kind::noModelSpec:
    case Kind::modelNotDownloaded:
    case Kind::storageDirectoryUnavailable:
    case Kind::modelRefused:
    case Kind::modelFileMissing:
        return true;
    case Kind::modelDownloadFailed:
        return lastingDownloadFailure_;
    case Kind::emptySummary:
    case Kind::modelNeedsMoreMemory:
        break;
    }
    return false;
}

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

NativeSummarizationError NativeSummarizationError::modelDownloadFailed(std::string model, std::string reason,
                                                                       bool lasting) {
    NativeSummarizationError error{Kind::modelDownloadFailed, std::move(model), {}, std::move(reason)};
    error.lastingDownloadFailure_ = lasting;
    return error;
}

NativeSummarizationError NativeSummarizationError::modelNotDownloaded(std::string model, std::string fileName,
                                                                      std::string repository,
                                                                      std::string folder) {
    return {Kind::modelNotDownloaded,
            std::move(model),
            {std::move(repository), std::move(folder)},
            std::move(fileName)};
}

NativeSummarizationError NativeSummarizationError::emptySummary() {
    return {Kind::emptySummary, {}, {}, {}};
}

NativeSummarizationError NativeSummarizationError::storageDirectoryUnavailable() {
    return {Kind::storageDirectoryUnavailable, {}, {}, {}};
}

NativeSummarizationError NativeSummarizationError::modelRefused(std::string modelFile) {
    return {Kind::modelRefused, std::move(modelFile), {}, {}};
}

NativeSummarizationError NativeSummarizationError::modelFileMissing(std::string modelFile) {
    return {Kind::modelFileMissing, std::move(modelFile), {}, {}};
}

NativeSummarizationError NativeSummarizationError::modelNeedsMoreMemory(std::string modelFile,
                                                                        std::uint64_t neededBytes,
                                                                        std::uint64_t availableBytes) {
    return {Kind::modelNeedsMoreMemory,
            std::move(modelFile),
            {std::to_string(neededBytes >> 20), std::to_string(availableBytes >> 20)},
            {}};
}

} // namespace velnote
