#include "session/keychain/KeychainError.h"

#include "session/l10n/L10n.h"

namespace velnote {
namespace {

std::string describe(KeychainError::Kind kind, std::int32_t status) {
    if (kind == KeychainError::Kind::addFailed) {
        return L10n::localized("L10n.Keychain.addFailed", "Failed to save to the keyring (status: %d)",
                               {status});
    }
    return L10n::localized("L10n.Keychain.updateFailed", "Failed to update the keyring (status: %d)",
                           {status});
}

std::string describeRead(const std::string& account, const platform::SecretFailure& failure) {
    if (failure.locked) {
        return L10n::localized("L10n.Keychain.readLocked",
                               "The stored API key (%@) could not be read: the keyring is locked. Unlock "
                               "the keyring and try again.",
                               {account});
    }
    return L10n::localized("L10n.Keychain.readFailed",
                           "The stored API key (%@) could not be read from the keyring: %@",
                           {account, failure.message});
}

} // namespace

KeychainError::KeychainError(Kind kind, std::int32_t status)
    : std::runtime_error(describe(kind, status)), kind_(kind), status_(status) {}

KeychainReadError::KeychainReadError(const std::string& account, const platform::SecretFailure& failure)
    : std::runtime_error(describeRead(account, failure)), locked_(failure.locked) {}

} // namespace velnote
