#include "support/OwnServiceStore.h"
#include "support/TempDir.h"
#include "support/TestKeyring.h"
#include "ui/monitor/core/RetryPreparation.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <random>

namespace velnote {
namespace {

// Against the keyring daemon of scripts/test-services. The retry dialog of a keyring still locked
// showed an empty key field, and the user took the key for lost and typed it again: the field must
// say why it is empty, and a truly absent key must stay a plain empty field.
TEST(RetryPreparationServiceTest, AKeyInALockedKeyringIsShownAsUnreadable) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/test-services";
    const std::string service = "io.hushtape.velnote.test." + std::to_string(std::random_device{}());
    const KeychainHelper keychain(std::make_shared<testing::OwnServiceStore>(service));
    testing::TempDir dir;
    platform::SettingsStore settings(dir / "settings.json");
    const RetryPreparation preparation({.settings = &settings, .keychain = &keychain});
    const RetryFormValues initial = RetryFormValues::initial();

    const RetryFormValues absent = preparation.fromDefaults({}, initial);
    EXPECT_EQ(absent.providerAPIKey, "");
    EXPECT_EQ(absent.providerAPIKeyReadError, "") << "no key is no error";

    testing::TestKeyring keyring;
    keyring.store(service, KeychainHelper::openRouterAPIKey, "sk-locked");
    keyring.lock();
    for (const RetryFormValues& locked :
         {preparation.fromDefaults({}, initial), preparation.fromSession(SessionMetadata{}, initial)}) {
        EXPECT_EQ(locked.providerAPIKey, "");
        EXPECT_EQ(locked.providerAPIKeyReadError,
                  "The stored API key (openRouterAPIKey) could not be read: the keyring is locked. "
                  "Unlock the keyring and try again.");
    }

    keyring.unlock();
    const RetryFormValues unlocked = preparation.fromSession(SessionMetadata{}, initial);
    EXPECT_EQ(unlocked.providerAPIKey, "sk-locked");
    EXPECT_EQ(unlocked.providerAPIKeyReadError, "");
}

} // namespace
} // namespace velnote
