#include "platform/keychain/SecretServiceStore.h"

#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include <chrono>
#include <cstdlib>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdexcept>

namespace velnote::platform {
namespace {

using velnote::testing::ScopedEnv;
using velnote::testing::TempDir;

// With no session bus to reach, every operation fails at once instead of
// hanging or pretending that the keyring is empty.
TEST(SecretServiceStoreTest, FailsWithoutASessionBus) {
    TempDir dir;
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    ScopedEnv display("DISPLAY", std::nullopt);
    SecretServiceStore store;
    const SecretKey key{"io.hushtape.velnote.test", "openAIAPIKey"};

    const SecretRead read = store.read(key);
    EXPECT_EQ(read.status, SecretReadStatus::unreadable);
    EXPECT_EQ(read.value, "");
    EXPECT_FALSE(read.failure.message.empty());

    const SecretWrite added = store.add(key, "sk-test");
    EXPECT_EQ(added.status, SecretWriteStatus::failed);
    EXPECT_NE(added.failure.status, 0);
    EXPECT_EQ(store.update(key, "sk-test").status, SecretWriteStatus::failed);
    EXPECT_EQ(store.remove(key).status, SecretDeleteStatus::failed);
}

// Takes the keyring's name on the bus and answers nothing (a daemon that hangs), or answers every
// call with a reply of the wrong shape.
class BrokenKeyring {
  public:
    enum class Fault { silent, garbage };

    explicit BrokenKeyring(Fault fault) : fault_(fault) {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection_ == nullptr)
            throw std::runtime_error(error->message);
        g_dbus_connection_add_filter(connection_, &BrokenKeyring::filter, this, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 0u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (reply == nullptr)
            throw std::runtime_error(error->message);
        g_variant_unref(reply);
    }
    ~BrokenKeyring() {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    BrokenKeyring(const BrokenKeyring&) = delete;
    BrokenKeyring& operator=(const BrokenKeyring&) = delete;

  private:
    static GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                                gpointer self) {
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
            return message;
        GDBusMessage* reply = nullptr;
        if (static_cast<BrokenKeyring*>(self)->fault_ == Fault::garbage) {
            reply = g_dbus_message_new_method_reply(message);
            g_dbus_message_set_body(reply, g_variant_new("(s)", "garbage"));
        } else if (g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.DBus.Properties") == 0) {
            // Refused at once, so that the test waits for one timeout, that of the first secret call.
            reply =
                g_dbus_message_new_method_error_literal(message, "org.freedesktop.DBus.Error.Failed", "no");
        }
        if (reply != nullptr) {
            g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                           nullptr);
            g_object_unref(reply);
        }
        g_object_unref(message);
        return nullptr;
    }

    Fault fault_;
    GDBusConnection* connection_ = nullptr;
};

// Each operation against a broken keyring fails as it does without one: reads are unreadable, never
// taken for a missing key, and nothing is stored.
void expectEveryOperationFails(SecretServiceStore& store, const SecretKey& key) {
    const SecretRead read = store.read(key);
    EXPECT_EQ(read.status, SecretReadStatus::unreadable);
    EXPECT_FALSE(read.failure.message.empty());
    EXPECT_EQ(store.add(key, "sk-test").status, SecretWriteStatus::failed);
    EXPECT_EQ(store.update(key, "sk-test").status, SecretWriteStatus::failed);
    EXPECT_EQ(store.remove(key).status, SecretDeleteStatus::failed);
}

TEST(SecretServiceStoreTest, AKeyringAnsweringGarbageFailsEveryOperation) {
    testing::PrivateSessionBus bus;
    BrokenKeyring keyring(BrokenKeyring::Fault::garbage);
    SecretServiceStore store;
    expectEveryOperationFails(store, {"io.hushtape.velnote.test", "openAIAPIKey"});
}

// A keyring that hangs costs the bus's timeout once; the calls after it, as the preferences make
// one for each provider's key, fail at once rather than each waiting as long again.
TEST(SecretServiceStoreTest, AKeyringThatDoesNotAnswerIsWaitedForOnce) {
    testing::PrivateSessionBus bus;
    BrokenKeyring keyring(BrokenKeyring::Fault::silent);
    SecretServiceStore store;
    const SecretKey key{"io.hushtape.velnote.test", "openAIAPIKey"};
    EXPECT_EQ(store.read(key).status, SecretReadStatus::unreadable);

    const auto start = std::chrono::steady_clock::now();
    for (const char* account : {"openRouterAPIKey", "copilotAPIKey", "claudeAPIKey", "geminiAPIKey"})
        expectEveryOperationFails(store, {key.service, account});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

} // namespace
} // namespace velnote::platform
