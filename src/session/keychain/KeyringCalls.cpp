#include "session/keychain/KeyringCalls.h"

#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/SerialExecutor.h"

namespace velnote {

KeyringCalls KeyringCalls::shared() {
    // Every window's calls in one order: a key saved is read back as saved.
    static auto* executor = new platform::SerialExecutor();
    return {.keyring = executor, .main = &platform::MainDispatcher::shared()};
}

KeyringCalls KeyringCalls::orShared() const {
    const KeyringCalls fallback = shared();
    return {.keyring = keyring != nullptr ? keyring : fallback.keyring,
            .main = main != nullptr ? main : fallback.main};
}

} // namespace velnote
