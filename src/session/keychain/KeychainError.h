#pragma once

#include "platform/keychain/SecretStore.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace velnote {

// A provider API key could not be written to the keyring; the item keeps its
// previous value. what() is the localized description.
class KeychainError : public std::runtime_error {
  public:
    enum class Kind { addFailed, updateFailed };

    // `status`: the keyring back-end's error code, shown in the description.
    KeychainError(Kind kind, std::int32_t status);

    Kind kind() const { return kind_; }
    std::int32_t status() const { return status_; }

  private:
    Kind kind_;
    std::int32_t status_;
};

// A provider API key is stored, or may be, but could not be read: its keyring is locked or could
// not be asked. Not the user's missing key: unlocking the keyring, or a keyring that answers again,
// mends it, so a step that failed on it is retried like any passing failure. what() is the
// localized description.
class KeychainReadError : public std::runtime_error {
  public:
    KeychainReadError(const std::string& account, const platform::SecretFailure& failure);

    bool locked() const { return locked_; }

  private:
    bool locked_;
};

} // namespace velnote
