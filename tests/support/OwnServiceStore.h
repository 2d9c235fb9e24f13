#pragma once

#include "platform/keychain/SecretServiceStore.h"

#include <string>
#include <string_view>

namespace velnote::testing {

// The user's keyring, with this test's items under a service of its own, so that tests reading
// the same accounts at the same time never meet the collection this test locks.
class OwnServiceStore final : public platform::SecretStore {
  public:
    explicit OwnServiceStore(std::string service) : service_(std::move(service)) {}

    platform::SecretWrite add(const platform::SecretKey& key, std::string_view value) override {
        return keyring_.add(own(key), value);
    }
    platform::SecretWrite update(const platform::SecretKey& key, std::string_view value) override {
        return keyring_.update(own(key), value);
    }
    platform::SecretRead read(const platform::SecretKey& key) override { return keyring_.read(own(key)); }
    platform::SecretDelete remove(const platform::SecretKey& key) override {
        return keyring_.remove(own(key));
    }

  private:
    platform::SecretKey own(const platform::SecretKey& key) const { return {service_, key.account}; }

    platform::SecretServiceStore keyring_;
    std::string service_;
};

} // namespace velnote::testing
