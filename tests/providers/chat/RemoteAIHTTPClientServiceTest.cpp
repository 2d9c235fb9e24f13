#include "platform/keychain/SecretServiceStore.h"
#include "providers/chat/RemoteAIHTTPClient.h"
#include "providers/core/RemoteAISummarizationError.h"
#include "providers/support/ProviderTestEnvironment.h"
#include "support/OwnServiceStore.h"
#include "support/TestKeyring.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <random>

namespace velnote {
namespace {

// Against the keyring daemon of scripts/test-services. A locked keyring hides a stored key from
// the lookup; the summary must not call that key "missing", or the user types it again.
TEST(RemoteAIHTTPClientServiceTest, AKeyInALockedKeyringIsReportedAsLockedNotMissing) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/test-services";
    const std::string service = "io.hushtape.velnote.test." + std::to_string(std::random_device{}());
    testing::TestKeyring keyring;
    keyring.store(service, KeychainHelper::claudeAPIKey, "sk-locked");
    keyring.lock();
    testing::ProviderTestEnvironment env;
    ProviderEnvironment environment = env.environment();
    environment.keychain = KeychainHelper(std::make_shared<testing::OwnServiceStore>(service));
    const RemoteAIHTTPClient client(environment);

    try {
        client.requiredSetting(KeychainHelper::claudeAPIKey);
        ADD_FAILURE() << "a locked key was read";
    } catch (const KeychainReadError& error) {
        EXPECT_TRUE(error.locked());
        EXPECT_STREQ(error.what(), "The stored API key (claudeAPIKey) could not be read: the keyring is "
                                   "locked. Unlock the keyring and try again.");
    }
    try {
        client.requiredSetting(KeychainHelper::geminiAPIKey);
        ADD_FAILURE() << "an absent key was read";
    } catch (const RemoteAISummarizationError& error) {
        EXPECT_EQ(error.kind(), RemoteAISummarizationError::Kind::missingSetting) << "absent stays missing";
    }

    keyring.unlock();
    EXPECT_EQ(client.requiredSetting(KeychainHelper::claudeAPIKey), "sk-locked");
}

} // namespace
} // namespace velnote
