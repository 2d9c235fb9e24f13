#include "session/settings/ProviderSettingsBacking.h"

#include "session/keychain/KeychainHelper.h"

namespace velnote {

std::string_view keychainAccount(ProviderAPIKey key) {
    switch (key) {
    case ProviderAPIKey::openAI:
        return KeychainHelper::openAIAPIKey;
    case ProviderAPIKey::openRouter:
        return KeychainHelper::openRouterAPIKey;
    case ProviderAPIKey::copilot:
        return KeychainHelper::copilotAPIKey;
    case ProviderAPIKey::claude:
        return KeychainHelper::claudeAPIKey;
    case ProviderAPIKey::gemini:
        return KeychainHelper::geminiAPIKey;
    }
    return KeychainHelper::openAIAPIKey;
}

ProviderKeyReads readProviderKeys(const KeychainHelper& keychain) {
    ProviderKeyReads reads;
    for (const ProviderAPIKey key : kAllProviderAPIKeys)
        reads.at(static_cast<std::size_t>(key)) = keychain.read(keychainAccount(key));
    return reads;
}

std::optional<std::string> keyReadError(ProviderAPIKey key, const platform::SecretRead& read) {
    if (read.status != platform::SecretReadStatus::unreadable)
        return std::nullopt;
    return KeychainReadError(std::string(keychainAccount(key)), read.failure).what();
}

} // namespace velnote
