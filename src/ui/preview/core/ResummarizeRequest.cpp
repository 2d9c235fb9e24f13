#include "ui/preview/core/ResummarizeRequest.h"

#include "platform/json/RawValue.h"
#include "platform/text/Whitespace.h"
#include "session/VelnoteLogger.h"
#include "session/config/SummaryProviderDetails.h"
#include "session/folder/SessionLock.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/settings/UserSettings.h"

namespace velnote {
namespace {

std::optional<std::string> trimmedOrNone(const std::string& text) {
    std::string trimmed = platform::trimWhitespace(text);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

// A command setting that is stored and not empty, else the tool's own name.
std::string commandSetting(const UserDefaults& defaults, UserDefaultsKey key, const char* fallback) {
    std::optional<std::string> stored = defaults.string(key);
    return stored && !stored->empty() ? *stored : std::string(fallback);
}

std::string cliModelPreset(const SummaryConfig& summary, SummaryProvider provider,
                           const UserDefaults& defaults, UserDefaultsKey setting) {
    if (summary.provider == rawValue(provider) && summary.providerModel)
        return *summary.providerModel;
    return defaults.string(setting).value_or("");
}

} // namespace

SummaryProvider ResummarizeRequest::kind(const ResummarizeSelections& selections) {
    return platform::fromRawValue<SummaryProvider>(selections.selectedProvider)
        .value_or(SummaryProvider::llamaCppLocal);
}

std::string ResummarizeRequest::cliModel(const ResummarizeSelections& selections, SummaryProvider kind) {
    switch (kind) {
    case SummaryProvider::claudeCLI:
        return selections.selectedClaudeCLIModel;
    case SummaryProvider::copilotCLI:
        return selections.selectedCopilotCLIModel;
    case SummaryProvider::antigravityCLI:
        return selections.selectedAntigravityCLIModel;
    default:
        return {};
    }
}

void ResummarizeRequest::apply(SessionMetadata& metadata, const ResummarizeSelections& selections,
                               SummaryProvider kind, const std::string& cliModel,
                               const UserDefaults& defaults) {
    SummaryConfig& summary = metadata.config.summary;
    summary.provider = selections.selectedProvider;
    switch (kind) {
    case SummaryProvider::claudeCLI:
        summary.providerModel = trimmedOrNone(cliModel);
        summary.cliCommand = commandSetting(defaults, UserDefaultsKey::claudeCLICommand, "claude");
        summary.cliArgs = "--print";
        break;
    case SummaryProvider::copilotCLI:
        summary.providerModel = trimmedOrNone(cliModel);
        summary.cliCommand = commandSetting(defaults, UserDefaultsKey::copilotCLICommand, "copilot");
        summary.cliArgs =
            "--prompt {prompt} --allow-all-tools --output-format text --silent --no-custom-instructions";
        break;
    case SummaryProvider::antigravityCLI:
        summary.providerModel = trimmedOrNone(cliModel);
        summary.cliCommand = commandSetting(defaults, UserDefaultsKey::antigravityCLICommand, "agy");
        summary.cliArgs = defaults.string(UserDefaultsKey::antigravityCLIArgs)
                              .value_or("-p {prompt} --dangerously-skip-permissions");
        break;
    default:
        summary.providerModel = trimmedOrNone(selections.selectedProviderModel);
        summary.providerBaseURL = trimmedOrNone(selections.selectedProviderBaseURL);
        break;
    }
    summary.userNote = platform::trimWhitespace(selections.userNote);
    metadata.steps.summary = StepState::fresh(StepStatus::pending);
    metadata.manuallyStopped = false;
}

void ResummarizeRequest::applyResummarizeMetadataUpdate(const std::filesystem::path& sessionDir,
                                                        const ResummarizeSelections& selections,
                                                        SummaryProvider kind, const std::string& cliModel,
                                                        const UserDefaults& defaults) {
    SessionMetadataStore::update(sessionDir, [&](SessionMetadata& metadata) {
        if (SessionLock::isHeld(sessionDir))
            throw SessionLockHeldError(sessionDir);
        apply(metadata, selections, kind, cliModel, defaults);
    });
}

void ResummarizeRequest::chooseProvider(ResummarizeSelections& selections, const std::string& provider,
                                        const UserDefaults& defaults) {
    if (selections.selectedProvider == provider)
        return;
    selections.selectedProvider = provider;
    if (provider == selections.sessionProvider) {
        selections.selectedProviderBaseURL = selections.sessionProviderBaseURL;
        selections.selectedProviderModel = selections.sessionProviderModel;
        return;
    }
    const auto kind = platform::fromRawValue<SummaryProvider>(provider);
    const SummaryProviderDetails details =
        kind ? resolveSummaryProviderDetails(*kind, UserSettings(defaults.store()))
             : SummaryProviderDetails{};
    selections.selectedProviderBaseURL = details.baseURL.value_or("");
    selections.selectedProviderModel = details.model.value_or("");
}

void ResummarizeRequest::loadProviderFromMeta(const std::filesystem::path& sessionDir,
                                              const UserDefaults& defaults,
                                              ResummarizeSelections& selections) {
    SessionMetadata metadata;
    try {
        metadata = SessionMetadataStore::read(sessionDir);
    } catch (const std::exception& e) {
        VelnoteLogger::app().error("loadProviderFromMeta: session.json 読み込み失敗: {}", e.what());
        selections.selectedProvider = defaults.string(UserDefaultsKey::summaryProvider).value_or("local");
        return;
    }
    const SummaryConfig& summary = metadata.config.summary;
    selections.selectedProvider = summary.provider;
    selections.selectedProviderModel = summary.providerModel.value_or("");
    selections.selectedProviderBaseURL = summary.providerBaseURL.value_or("");
    selections.sessionProvider = summary.provider;
    selections.sessionProviderBaseURL = selections.selectedProviderBaseURL;
    selections.sessionProviderModel = selections.selectedProviderModel;
    selections.selectedClaudeCLIModel =
        cliModelPreset(summary, SummaryProvider::claudeCLI, defaults, UserDefaultsKey::claudeCLIModel);
    selections.selectedCopilotCLIModel =
        cliModelPreset(summary, SummaryProvider::copilotCLI, defaults, UserDefaultsKey::copilotCLIModel);
    selections.selectedAntigravityCLIModel = cliModelPreset(summary, SummaryProvider::antigravityCLI,
                                                            defaults, UserDefaultsKey::antigravityCLIModel);
}

} // namespace velnote
