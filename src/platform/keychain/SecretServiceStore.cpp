#include "platform/keychain/SecretServiceStore.h"

// The object-path calls (searching without making item proxies) sit behind this acknowledgement.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <atomic>
#include <chrono>
#include <libsecret/secret.h>
#include <mutex>
#include <optional>
#include <string>

namespace velnote::platform {
namespace {

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ObjectUnref {
    void operator()(SecretService* service) const { g_object_unref(service); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct StrvFree {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

const SecretSchema& schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = "org.freedesktop.Secret.Generic";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME; // also items other clients stored for us
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return value;
}

// A keyring daemon that holds its name on the bus but does not answer costs each call the bus's
// timeout (25 s, twice for most calls): after one such timeout the keyring is not asked again for a
// while, so that a window reading every provider's key fails once rather than once per key.
// Process-wide, as libsecret's connection to the daemon is.
constexpr auto kQuietAfterTimeout = std::chrono::seconds(60);
std::atomic<std::chrono::steady_clock::rep> silentUntil{
    std::chrono::steady_clock::time_point::min().time_since_epoch().count()};

std::optional<SecretFailure> keyringSilent() {
    const auto until =
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(silentUntil.load()));
    if (std::chrono::steady_clock::now() >= until)
        return std::nullopt;
    return SecretFailure{G_IO_ERROR_TIMED_OUT,
                         "the keyring did not answer a moment ago; not asked again yet"};
}

SecretFailure failureOf(const GError* error) {
    if (error == nullptr)
        return {};
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        silentUntil = (std::chrono::steady_clock::now() + kQuietAfterTimeout).time_since_epoch().count();
    return {error->code, std::string(g_quark_to_string(error->domain)) + ": " + error->message};
}

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct ConnectionUnref {
    void operator()(GDBusConnection* connection) const { g_object_unref(connection); }
};

// The unique bus name of the keyring daemon now; empty when none runs or the bus cannot say.
std::string keyringOwner() {
    constexpr int kTimeoutMs = 5000;
    std::unique_ptr<GDBusConnection, ConnectionUnref> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus)
        return {};
    std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
        kTimeoutMs, nullptr, nullptr));
    if (!reply)
        return {};
    const gchar* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return owner;
}

// libsecret keeps one proxy of the keyring daemon for the process, bound to the daemon that ran
// when it was made and holding a session opened with it. A daemon started anew (after a crash, or
// by a new login) knows neither, and every call failed until the application restarted. So the
// daemon the proxy was made against is noted, and when another holds the keyring's name now the
// proxy is dropped: the call that follows makes one against the new daemon.
void followRestartedKeyring() {
    static std::mutex mutex;
    static std::string known;
    const std::string owner = keyringOwner();
    if (owner.empty())
        return; // no daemon: the call that follows fails as it should
    std::lock_guard lock(mutex);
    if (!known.empty() && known != owner)
        secret_service_disconnect();
    known = owner;
}

bool holdsAny(const StrvPtr& paths) {
    return paths && paths.get()[0] != nullptr;
}

// Whether an item for `key` exists at all, readable or not; std::nullopt with `failure` set when
// the keyring could not be asked. Object paths only: searching for items makes item proxies,
// whose set-up leaks a few bytes inside GIO on every call.
std::optional<bool> anyItemExists(const SecretKey& key, SecretFailure& failure) {
    GError* raw = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (error) {
        failure = failureOf(error.get());
        return std::nullopt;
    }
    TablePtr attributes(secret_attributes_build(&schema(), "service", key.service.c_str(), "account",
                                                key.account.c_str(), nullptr));
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    secret_service_search_for_dbus_paths_sync(service.get(), &schema(), attributes.get(), nullptr, &unlocked,
                                              &locked, &raw);
    const StrvPtr unlockedPaths(unlocked);
    const StrvPtr lockedPaths(locked);
    error.reset(raw);
    if (error) {
        failure = failureOf(error.get());
        return std::nullopt;
    }
    return holdsAny(unlockedPaths) || holdsAny(lockedPaths);
}

SecretFailure lockedItem() {
    return {.status = 0, .message = "the item is in a locked collection", .locked = true};
}

enum class Lookup { found, absent, failed };

// The item's value. A lookup passes over an item in a locked collection without an error (once
// the unlock prompt it raises goes unanswered), as if there were none: such an item is reported
// as `failed`, so that no caller takes a locked key for a missing one and overwrites it.
Lookup lookup(const SecretKey& key, ValuePtr& secret, SecretFailure& failure) {
    GError* raw = nullptr;
    secret.reset(secret_password_lookup_binary_sync(&schema(), nullptr, &raw, "service", key.service.c_str(),
                                                    "account", key.account.c_str(), nullptr));
    ErrorPtr error(raw);
    if (error) {
        failure = failureOf(error.get());
        return Lookup::failed;
    }
    if (secret)
        return Lookup::found;
    const auto hidden = anyItemExists(key, failure);
    if (!hidden)
        return Lookup::failed;
    if (*hidden) {
        failure = lockedItem();
        return Lookup::failed;
    }
    return Lookup::absent;
}

// true / false for present / absent; std::nullopt with `failure` set when the
// keyring could not be asked or the item is locked.
std::optional<bool> exists(const SecretKey& key, SecretFailure& failure) {
    ValuePtr secret;
    switch (lookup(key, secret, failure)) {
    case Lookup::found:
        return true;
    case Lookup::absent:
        return false;
    case Lookup::failed:
        break;
    }
    return std::nullopt;
}

// Creates the item or, when the daemon already holds one with these
// attributes in the default collection, replaces its value.
SecretWrite store(const SecretKey& key, std::string_view value) {
    ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    const std::string label = key.service + ": " + key.account;
    GError* raw = nullptr;
    secret_password_store_binary_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(),
                                      nullptr, &raw, "service", key.service.c_str(), "account",
                                      key.account.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error)
        return {SecretWriteStatus::failed, failureOf(error.get())};
    return {SecretWriteStatus::done, {}};
}

// Why the keyring is not asked now, if it is not; else makes sure the daemon running is the one asked.
std::optional<SecretFailure> keyringUnready() {
    if (auto silent = keyringSilent())
        return silent;
    followRestartedKeyring();
    return std::nullopt;
}

} // namespace

const std::shared_ptr<SecretServiceStore>& SecretServiceStore::shared() {
    static const auto instance = std::make_shared<SecretServiceStore>();
    return instance;
}

SecretWrite SecretServiceStore::add(const SecretKey& key, std::string_view value) {
    if (auto silent = keyringUnready())
        return {SecretWriteStatus::failed, std::move(*silent)};
    std::lock_guard lock(writeMutex_);
    SecretFailure failure;
    const auto present = exists(key, failure);
    if (!present)
        return {SecretWriteStatus::failed, failure};
    if (*present)
        return {SecretWriteStatus::duplicate, {}};
    return store(key, value);
}

SecretWrite SecretServiceStore::update(const SecretKey& key, std::string_view value) {
    if (auto silent = keyringUnready())
        return {SecretWriteStatus::failed, std::move(*silent)};
    std::lock_guard lock(writeMutex_);
    SecretFailure failure;
    const auto present = exists(key, failure);
    if (!present)
        return {SecretWriteStatus::failed, failure};
    if (!*present)
        return {SecretWriteStatus::notFound, {}};
    return store(key, value);
}

SecretRead SecretServiceStore::read(const SecretKey& key) {
    if (auto silent = keyringUnready())
        return {SecretReadStatus::unreadable, "", std::move(*silent)};
    ValuePtr secret;
    SecretFailure failure;
    switch (lookup(key, secret, failure)) {
    case Lookup::failed:
        return {SecretReadStatus::unreadable, "", failure};
    case Lookup::absent:
        return {SecretReadStatus::notFound, "", {}};
    case Lookup::found:
        break;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret.get(), &length);
    if (length > 0 && !g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        return {SecretReadStatus::unreadable, "", {0, "the stored value is not UTF-8 text"}};
    }
    return {SecretReadStatus::found, std::string(bytes, length), {}};
}

SecretDelete SecretServiceStore::remove(const SecretKey& key) {
    if (auto silent = keyringUnready())
        return {SecretDeleteStatus::failed, std::move(*silent)};
    GError* raw = nullptr;
    const bool removed = secret_password_clear_sync(&schema(), nullptr, &raw, "service", key.service.c_str(),
                                                    "account", key.account.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error)
        return {SecretDeleteStatus::failed, failureOf(error.get())};
    // The keyring deletes unlocked items only, and says nothing was deleted when the item is locked.
    SecretFailure failure;
    const auto left = anyItemExists(key, failure);
    if (!left)
        return {SecretDeleteStatus::failed, failure};
    if (*left)
        return {SecretDeleteStatus::failed, lockedItem()};
    return {removed ? SecretDeleteStatus::deleted : SecretDeleteStatus::notFound, {}};
}

} // namespace velnote::platform
