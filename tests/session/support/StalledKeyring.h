#pragma once

#include "platform/keychain/SecretStore.h"
#include "support/HeldCalls.h"

#include <memory>
#include <utility>

namespace velnote::testing {

// A keyring that holds every read and write until released, as one waiting for its unlock prompt
// does; `inner` answers them then.
class StalledKeyring final : public platform::SecretStore, public HeldCalls {
  public:
    explicit StalledKeyring(std::shared_ptr<platform::SecretStore> inner) : inner_(std::move(inner)) {}
    platform::SecretWrite add(const platform::SecretKey& key, std::string_view value) override {
        hold();
        return inner_->add(key, value);
    }
    platform::SecretWrite update(const platform::SecretKey& key, std::string_view value) override {
        hold();
        return inner_->update(key, value);
    }
    platform::SecretRead read(const platform::SecretKey& key) override {
        hold();
        return inner_->read(key);
    }
    platform::SecretDelete remove(const platform::SecretKey& key) override { return inner_->remove(key); }

  private:
    std::shared_ptr<platform::SecretStore> inner_;
};

} // namespace velnote::testing
