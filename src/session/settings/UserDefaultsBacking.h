#pragma once

#include "platform/concurrency/Executor.h"
#include "platform/settings/SettingsStore.h"
#include "session/keychain/KeychainHelper.h"
#include "session/keychain/KeyringCalls.h"
#include "session/settings/ProviderSettingsBacking.h"

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velnote {

// The provider settings of the preferences window: values in the settings
// store, API keys in the keyring, both read once at construction and written
// by commit(). The live-summary variant keeps the model path, the OpenRouter
// model and switch, and the model of the command-line tools under keys of its
// own ("liveSummaryModelPath", "liveSummaryOpenRouterModel",
// "liveSummaryOpenRouterFreeOnly", "liveSummaryProviderModel").
class UserDefaultsBacking final : public ProviderSettingsBacking {
  public:
    // Where the API keys are read and saved when not on the caller's thread: a keyring that waits
    // for its unlock prompt, or does not answer, holds the asking thread for as long. `calls`
    // runs the reads and the saves one job at a time in order, and hands the answers to the
    // caller's thread, where the backing takes the keys read (then `keysRead` runs) and learns what
    // was saved (`refused` hears the message a refusal would have returned).
    struct KeyringAccess {
        KeyringCalls calls{}; // no keyring executor: read at construction, saved by commit()
        std::function<void()> keysRead{};
        std::function<void(const std::string& message)> refused{};
    };

    // Loads every value now: strings as stored ("" when absent, except
    // localSummaryModel "qwen2.5-7b-instruct-mlx-4bit"), switches with the
    // typed bool read, API keys from `keychain`. `defaults` must outlive the
    // backing. With `keyring.calls` the keys are read there: until they come
    // back they are "" and unread, and a key set meanwhile keeps its value.
    UserDefaultsBacking(platform::SettingsStore& defaults, bool isLiveSummary,
                        KeychainHelper keychain = KeychainHelper());
    UserDefaultsBacking(platform::SettingsStore& defaults, bool isLiveSummary, KeychainHelper keychain,
                        KeyringAccess keyring);

    bool isSessionOverride() const override { return false; }
    bool isLiveSummary() const { return isLiveSummary_; }

    const ProviderSettingsValues& values() const override { return values_; }
    ProviderSettingsValues& values() override { return values_; }

    std::string apiKey(ProviderAPIKey key) const override;
    std::optional<std::string> apiKeyReadError(ProviderAPIKey key) const override;
    // A key that could not be read at construction keeps its stored value
    // until it is set to something other than "".
    void setAPIKey(ProviderAPIKey key, std::string value) override;
    // Asks the keyring again for the keys it could not give (unlocked since, or answering again),
    // as at construction; a key set meanwhile keeps its value. Nothing when every key was read.
    void readUnreadableKeysAgain();

    // Writes the values that differ from those read or last written, empty
    // strings included, and saves the API keys likewise: a value left alone
    // stays as stored, also when something else changed it since it was read
    // (the session settings window, another program on the keyring). A key the
    // keyring could not give at construction (locked, no keyring) is left
    // untouched unless set, so a commit never wipes a key it merely failed to
    // read. A failed save is logged, the commit goes on (the key is tried again
    // at the next commit), and the message returned names the keys the keyring
    // refused. In the live-summary variant only the active command-line tool's
    // model is written to "liveSummaryProviderModel". With `keyring.calls` the
    // keys are saved there and a refusal reaches `keyring.refused` instead.
    std::optional<std::string> commit(SummaryProvider activeProvider) override;

  private:
    struct StoredKey {
        std::string value;
        std::string saved;   // as read or last saved
        bool unread = false; // the keyring could not give it; never written back unless set
        std::optional<std::string> readError{}; // why, once the keyring answered so
    };

    // A key and the value to save under it; what became of the save.
    using KeyValue = std::pair<ProviderAPIKey, std::string>;
    using KeySaved = std::pair<KeyValue, std::optional<std::string>>; // the keyring's refusal, if any

    void load();
    void readKeysLater();
    void askForKeys();
    void keysArrived(const ProviderKeyReads& reads);
    static StoredKey storedAsRead(ProviderAPIKey key, const platform::SecretRead& read);
    // Whether the key's value is to be saved: changed since read or last saved, and readable.
    bool needsSaving(ProviderAPIKey key) const;
    static std::vector<KeySaved> saveKeys(const KeychainHelper& keychain, const std::vector<KeyValue>& keys);
    // Notes the keys saved; the message naming those refused, if any.
    std::optional<std::string> keysSaved(const std::vector<KeySaved>& results);
    void saveLater(std::vector<KeyValue> keys);
    StoredKey& slot(ProviderAPIKey key);
    const StoredKey& slot(ProviderAPIKey key) const;

    platform::SettingsStore* defaults_;
    bool isLiveSummary_;
    KeychainHelper keychain_;
    KeyringAccess keyring_;
    ProviderSettingsValues values_;
    ProviderSettingsValues written_;                             // as read or last written
    std::array<StoredKey, 5> keys_;                              // in ProviderAPIKey order
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // saves that end later find it gone
};

} // namespace velnote
