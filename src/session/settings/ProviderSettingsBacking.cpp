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

} // namespace velnote
