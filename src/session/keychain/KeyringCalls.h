#pragma once

#include "platform/concurrency/Executor.h"
#include "session/keychain/KeychainHelper.h"

#include <functional>
#include <memory>
#include <utility>

namespace velnote {

// A keyring waiting for its unlock prompt, or not answering, holds the thread that asks it for as
// long (25 seconds a call): the windows ask it on `keyring`, one call at a time in order, and take
// the answers on `main`, their own thread.
struct KeyringCalls {
    platform::Executor* keyring = nullptr;
    platform::Executor* main = nullptr;

    // The process-wide keyring executor and the main dispatcher.
    static KeyringCalls shared();
    // These executors, shared()'s where one is unset (tests give their own).
    KeyringCalls orShared() const;

    // Runs `call` with `keychain` on `keyring`, then `answered` with what it returned on `main`,
    // unless `alive` has gone meanwhile.
    template <class Call, class Answered>
    void ask(KeychainHelper keychain, std::weak_ptr<const void> alive, Call call, Answered answered) const {
        keyring->post([keychain = std::move(keychain), alive = std::move(alive), call = std::move(call),
                       answered = std::move(answered), main = main] {
            auto result = call(keychain);
            main->post([result = std::move(result), alive, answered] {
                if (!alive.expired())
                    answered(result);
            });
        });
    }
};

} // namespace velnote
