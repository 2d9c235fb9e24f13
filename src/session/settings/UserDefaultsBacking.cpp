#include "session/settings/UserDefaultsBacking.h"

#include "platform/text/Split.h"
#include "session/VelnoteLogger.h"
#include "session/config/LocalSummaryModel.h"
#include "session/l10n/L10n.h"
#include "session/settings/UserDefaultsKey.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace velnote {
namespace {

using Key = UserDefaultsKey;

constexpr std::string_view kGeminiBaseURL = "geminiBaseURL"; // outside UserDefaultsKey

} // namespace

UserDefaultsBacking::UserDefaultsBacking(platform::SettingsStore& defaults, bool isLiveSummary,
                                         KeychainHelper keychain)
    : UserDefaultsBacking(defaults, isLiveSummary, std::move(keychain), KeyringAccess{}) {}

UserDefaultsBacking::UserDefaultsBacking(platform::SettingsStore& defaults, bool isLiveSummary,
                                         KeychainHelper keychain, KeyringAccess keyring)
    : defaults_(&defaults), isLiveSummary_(isLiveSummary), keychain_(std::move(keychain)),
      keyring_(std::move(keyring)) {
    load();
}

UserDefaultsBacking::StoredKey& UserDefaultsBacking::slot(ProviderAPIKey key) {
    return keys_.at(static_cast<std::size_t>(key));
}

const UserDefaultsBacking::StoredKey& UserDefaultsBacking::slot(ProviderAPIKey key) const {
    return keys_.at(static_cast<std::size_t>(key));
}

std::string UserDefaultsBacking::apiKey(ProviderAPIKey key) const {
    return slot(key).value;
}

std::optional<std::string> UserDefaultsBacking::apiKeyReadError(ProviderAPIKey key) const {
    return slot(key).readError;
}

void UserDefaultsBacking::setAPIKey(ProviderAPIKey key, std::string value) {
    StoredKey& stored = slot(key);
    if (value == stored.value)
        return;
    stored.value = std::move(value);
    stored.unread = false;
    stored.readError.reset();
}

UserDefaultsBacking::StoredKey UserDefaultsBacking::storedAsRead(ProviderAPIKey key,
                                                                 const platform::SecretRead& read) {
    return {.value = read.value,
            .saved = read.value,
            .unread = read.status == platform::SecretReadStatus::unreadable,
            .readError = keyReadError(key, read)};
}

void UserDefaultsBacking::load() {
    const auto text = [this](std::string_view key) { return defaults_->string(key).value_or(""); };
    const auto flag = [this](Key key) { return defaults_->boolean(rawValue(key)); };
    const auto string = [&](Key key) { return text(rawValue(key)); };
    const auto variant = [this](Key summary, Key live) { return rawValue(isLiveSummary_ ? live : summary); };
    const Key liveCLIModel = Key::liveSummaryProviderModel;

    ProviderSettingsValues& v = values_;
    v.localSummaryModel = localSummaryModelFile(
        defaults_->string(rawValue(Key::localSummaryModel)).value_or(std::string(kDefaultLocalSummaryModel)));
    v.localSummaryModelPath = text(variant(Key::localSummaryModelPath, Key::liveSummaryModelPath));
    v.preferDirectSummaryForLlamaCppLocal = flag(Key::preferDirectSummaryForLlamaCppLocal);
    v.preferDirectSummaryForAppleLocalLLM = flag(Key::preferDirectSummaryForAppleLocalLLM);
    v.openAIModel = string(Key::openAIModel);
    v.openAIBaseURL = string(Key::openAIBaseURL);
    v.openRouterModel = text(variant(Key::openRouterModel, Key::liveSummaryOpenRouterModel));
    v.openRouterFreeOnly =
        defaults_->boolean(variant(Key::openRouterFreeOnly, Key::liveSummaryOpenRouterFreeOnly));
    v.copilotModel = string(Key::copilotModel);
    v.copilotBaseURL = string(Key::copilotBaseURL);
    v.claudeModel = string(Key::claudeModel);
    v.claudeBaseURL = string(Key::claudeBaseURL);
    v.claudeCLICommand = string(Key::claudeCLICommand);
    v.claudeCLIModel = text(variant(Key::claudeCLIModel, liveCLIModel));
    v.copilotCLICommand = string(Key::copilotCLICommand);
    v.copilotCLIModel = text(variant(Key::copilotCLIModel, liveCLIModel));
    v.copilotCLIUseACP = flag(Key::copilotCLIUseACP);
    v.antigravityCLICommand = string(Key::antigravityCLICommand);
    v.antigravityCLIArgs = string(Key::antigravityCLIArgs);
    v.antigravityCLIModel = text(variant(Key::antigravityCLIModel, liveCLIModel));
    v.ollamaModel = string(Key::ollamaModel);
    v.ollamaBaseURL = string(Key::ollamaBaseURL);
    v.geminiModel = string(Key::geminiModel);
    v.geminiBaseURL = text(kGeminiBaseURL);

    written_ = values_;
    if (keyring_.calls.keyring) {
        readKeysLater();
        return;
    }
    for (const ProviderAPIKey key : kAllProviderAPIKeys)
        slot(key) = storedAsRead(key, keychain_.read(keychainAccount(key)));
}

void UserDefaultsBacking::readKeysLater() {
    for (StoredKey& key : keys_)
        key.unread = true;
    askForKeys();
}

void UserDefaultsBacking::askForKeys() {
    keyring_.calls.ask(keychain_, alive_, readProviderKeys,
                       [this](const ProviderKeyReads& reads) { keysArrived(reads); });
}

void UserDefaultsBacking::readUnreadableKeysAgain() {
    if (std::ranges::none_of(keys_, [](const StoredKey& key) { return key.readError.has_value(); }))
        return;
    if (keyring_.calls.keyring)
        askForKeys();
    else
        keysArrived(readProviderKeys(keychain_));
}

void UserDefaultsBacking::keysArrived(const ProviderKeyReads& reads) {
    for (const ProviderAPIKey key : kAllProviderAPIKeys) {
        StoredKey& stored = slot(key);
        if (!stored.unread)
            continue; // set meanwhile: the user's value stays
        stored = storedAsRead(key, reads.at(static_cast<std::size_t>(key)));
    }
    if (keyring_.keysRead)
        keyring_.keysRead();
}

bool UserDefaultsBacking::needsSaving(ProviderAPIKey key) const {
    const StoredKey& stored = slot(key);
    if (stored.value == stored.saved)
        return false;
    if (stored.unread) {
        VelnoteLogger::app().notice("provider settings: unreadable key left untouched account={}",
                                    keychainAccount(key));
        return false;
    }
    return true;
}

std::vector<UserDefaultsBacking::KeySaved> UserDefaultsBacking::saveKeys(const KeychainHelper& keychain,
                                                                         const std::vector<KeyValue>& keys) {
    std::vector<KeySaved> results;
    for (const KeyValue& key : keys) {
        std::optional<std::string> refusal;
        try {
            keychain.save(key.second, keychainAccount(key.first));
        } catch (const std::exception& error) {
            VelnoteLogger::app().error("Failed to save keychain: {}", error.what());
            refusal = std::string(keychainAccount(key.first)) + ": " + error.what();
        }
        results.emplace_back(key, std::move(refusal));
    }
    return results;
}

std::optional<std::string> UserDefaultsBacking::keysSaved(const std::vector<KeySaved>& results) {
    std::vector<std::string> refusals;
    for (const auto& [key, refusal] : results) {
        if (refusal)
            refusals.push_back(*refusal);
        else
            slot(key.first).saved = key.second;
    }
    if (refusals.empty())
        return std::nullopt;
    return L10n::localized("L10n.Preferences.keychainSaveFailed",
                           "The API key could not be saved in the keyring, so it will be missing later: %@",
                           {platform::joined(refusals, "; ")});
}

void UserDefaultsBacking::saveLater(std::vector<KeyValue> keys) {
    keyring_.calls.ask(
        keychain_, alive_,
        [keys = std::move(keys)](const KeychainHelper& keychain) { return saveKeys(keychain, keys); },
        [refused = keyring_.refused, this](const std::vector<KeySaved>& results) {
            if (auto message = keysSaved(results); message && refused)
                refused(*message);
        });
}

std::optional<std::string> UserDefaultsBacking::commit(SummaryProvider activeProvider) {
    std::vector<KeyValue> keys;
    const auto saveKey = [&](ProviderAPIKey key) {
        if (needsSaving(key))
            keys.emplace_back(key, slot(key).value);
    };
    // A value is written only where it differs from what was read or last written.
    const auto set = [this]<typename T>(std::string_view key, T ProviderSettingsValues::*field) {
        if (values_.*field == written_.*field)
            return;
        defaults_->set(key, values_.*field);
        written_.*field = values_.*field;
    };
    const auto setKey = [&]<typename T>(Key key, T ProviderSettingsValues::*field) {
        set(rawValue(key), field);
    };
    const auto variant = [this](Key summary, Key live) { return rawValue(isLiveSummary_ ? live : summary); };
    // The live summary keeps one model for the command-line tools: the
    // active tool's.
    const auto setCLIModel = [&](SummaryProvider tool, Key summaryKey,
                                 std::string ProviderSettingsValues::*model) {
        if (!isLiveSummary_)
            setKey(summaryKey, model);
        else if (activeProvider == tool)
            setKey(Key::liveSummaryProviderModel, model);
    };
    using V = ProviderSettingsValues;

    setKey(Key::localSummaryModel, &V::localSummaryModel);
    set(variant(Key::localSummaryModelPath, Key::liveSummaryModelPath), &V::localSummaryModelPath);
    setKey(Key::preferDirectSummaryForLlamaCppLocal, &V::preferDirectSummaryForLlamaCppLocal);
    setKey(Key::preferDirectSummaryForAppleLocalLLM, &V::preferDirectSummaryForAppleLocalLLM);

    saveKey(ProviderAPIKey::openAI);
    setKey(Key::openAIModel, &V::openAIModel);
    setKey(Key::openAIBaseURL, &V::openAIBaseURL);

    saveKey(ProviderAPIKey::openRouter);
    set(variant(Key::openRouterModel, Key::liveSummaryOpenRouterModel), &V::openRouterModel);
    set(variant(Key::openRouterFreeOnly, Key::liveSummaryOpenRouterFreeOnly), &V::openRouterFreeOnly);

    saveKey(ProviderAPIKey::copilot);
    setKey(Key::copilotModel, &V::copilotModel);
    setKey(Key::copilotBaseURL, &V::copilotBaseURL);

    saveKey(ProviderAPIKey::claude);
    setKey(Key::claudeModel, &V::claudeModel);
    setKey(Key::claudeBaseURL, &V::claudeBaseURL);
    setKey(Key::claudeCLICommand, &V::claudeCLICommand);
    setCLIModel(SummaryProvider::claudeCLI, Key::claudeCLIModel, &V::claudeCLIModel);

    setKey(Key::copilotCLICommand, &V::copilotCLICommand);
    setCLIModel(SummaryProvider::copilotCLI, Key::copilotCLIModel, &V::copilotCLIModel);

    setKey(Key::copilotCLIUseACP, &V::copilotCLIUseACP);
    setKey(Key::antigravityCLICommand, &V::antigravityCLICommand);
    setKey(Key::antigravityCLIArgs, &V::antigravityCLIArgs);
    setCLIModel(SummaryProvider::antigravityCLI, Key::antigravityCLIModel, &V::antigravityCLIModel);

    setKey(Key::ollamaModel, &V::ollamaModel);
    setKey(Key::ollamaBaseURL, &V::ollamaBaseURL);

    saveKey(ProviderAPIKey::gemini);
    setKey(Key::geminiModel, &V::geminiModel);
    set(kGeminiBaseURL, &V::geminiBaseURL);
    if (keys.empty())
        return std::nullopt;
    if (keyring_.calls.keyring) {
        saveLater(std::move(keys));
        return std::nullopt;
    }
    // A key the keyring refuses would otherwise be gone at the next launch without a word.
    return keysSaved(saveKeys(keychain_, keys));
}

} // namespace velnote
