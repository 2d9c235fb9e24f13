#pragma once

#include "platform/settings/SettingsStore.h"
#include "session/keychain/KeychainHelper.h"
#include "session/settings/ProviderSettingsBacking.h"

#include <array>

namespace velnote {

// The provider settings of the preferences window: values in the settings
// store, API keys in the keyring, both read once at construction and written
// by commit(). The live-summary variant keeps the model path, the OpenRouter
// model and switch, and the model of the command-line tools under keys of its
// own ("liveSummaryModelPath", "liveSummaryOpenRouterModel",
// "liveSummaryOpenRouterFreeOnly", "liveSummaryProviderModel").
class UserDefaultsBacking final : public ProviderSettingsBacking {
  public:
    // Loads every value now: strings as stored ("" when absent, except
    // localSummaryModel "qwen2.5-7b-instruct-mlx-4bit"), switches with the
    // typed bool read, API keys from `keychain`. `defaults` must outlive the
    // backing.
    UserDefaultsBacking(platform::SettingsStore& defaults, bool isLiveSummary,
                        KeychainHelper keychain = KeychainHelper());

    bool isSessionOverride() const override { return false; }
    bool isLiveSummary() const { return isLiveSummary_; }

    const ProviderSettingsValues& values() const override { return values_; }
    ProviderSettingsValues& values() override { return values_; }

    std::string apiKey(ProviderAPIKey key) const override;
    // A key that could not be read at construction keeps its stored value
    // until it is set to something other than "".
    void setAPIKey(ProviderAPIKey key, std::string value) override;

    // Writes the values that differ from those read or last written, empty
    // strings included, and saves the API keys likewise: a value left alone
    // stays as stored, also when something else changed it since it was read
    // (the session settings window, another program on the keyring). A key the
    // keyring could not give at construction (locked, no keyring) is left
    // untouched unless set, so a commit never wipes a key it merely failed to
    // read. A failed save is logged, the commit goes on (the key is tried again
    // at the next commit), and the message returned names the keys the keyring
    // refused. In the live-summary variant only the active command-line tool's
    // model is written to "liveSummaryProviderModel".
    std::optional<std::string> commit(SummaryProvider activeProvider) override;

  private:
    struct StoredKey {
        std::string value;
        std::string saved;   // as read or last saved
        bool unread = false; // the keyring could not give it; never written back unless set
    };

    void load();
    // The keyring's refusal, when it refused the key.
    std::optional<std::string> saveKey(ProviderAPIKey key);
    StoredKey& slot(ProviderAPIKey key);
    const StoredKey& slot(ProviderAPIKey key) const;

    platform::SettingsStore* defaults_;
    bool isLiveSummary_;
    KeychainHelper keychain_;
    ProviderSettingsValues values_;
    ProviderSettingsValues written_; // as read or last written
    std::array<StoredKey, 5> keys_;  // in ProviderAPIKey order
};

} // namespace velnote
