#include "platform/keychain/SecretServiceStore.h"
#include "support/ChildProcess.h"
#include "support/PollUntil.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"
#include "support/TestKeyring.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <stdexcept>

namespace velnote::platform {
namespace {

// Runs against the keyring daemon that scripts/test-services starts on a
// private bus. Each test uses a service name of its own.
class SecretServiceStoreServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/test-services";
        key_ = {"io.hushtape.velnote.test." + std::to_string(std::random_device{}()), "openAIAPIKey"};
    }
    void TearDown() override {
        store_.remove(key_);
        store_.remove(other_());
    }
    SecretKey other_() const { return {key_.service, "claudeAPIKey"}; }

    SecretServiceStore store_;
    SecretKey key_;
};

TEST_F(SecretServiceStoreServiceTest, AddUpdateReadAndRemoveOneItem) {
    EXPECT_EQ(store_.read(key_).status, SecretReadStatus::notFound);
    EXPECT_EQ(store_.update(key_, "sk-new").status, SecretWriteStatus::notFound);
    EXPECT_EQ(store_.read(key_).status, SecretReadStatus::notFound) << "a failed update creates nothing";

    ASSERT_EQ(store_.add(key_, "sk-first").status, SecretWriteStatus::done);
    EXPECT_EQ(store_.add(key_, "sk-second").status, SecretWriteStatus::duplicate);
    EXPECT_EQ(store_.read(key_).value, "sk-first") << "a duplicate add keeps the old value";

    ASSERT_EQ(store_.update(key_, "sk-second").status, SecretWriteStatus::done);
    const SecretRead read = store_.read(key_);
    EXPECT_EQ(read.status, SecretReadStatus::found);
    EXPECT_EQ(read.value, "sk-second");

    EXPECT_EQ(store_.read(other_()).status, SecretReadStatus::notFound) << "accounts are apart";
    EXPECT_EQ(store_.remove(key_).status, SecretDeleteStatus::deleted);
    EXPECT_EQ(store_.read(key_).status, SecretReadStatus::notFound);
    EXPECT_EQ(store_.remove(key_).status, SecretDeleteStatus::notFound);
}

TEST_F(SecretServiceStoreServiceTest, KeepsEmptyAndNonAsciiValuesExactly) {
    for (const std::string value : {"", "キー-ünïcode-🔑", "line\nbreak"}) {
        store_.remove(key_);
        ASSERT_EQ(store_.add(key_, value).status, SecretWriteStatus::done);
        const SecretRead read = store_.read(key_);
        EXPECT_EQ(read.status, SecretReadStatus::found) << value;
        EXPECT_EQ(read.value, value);
    }
}

// An item written by another client with bytes that are not UTF-8 is there but
// cannot be read as a key; that is not the same as having no item.
TEST_F(SecretServiceStoreServiceTest, ReportsAValueThatIsNotUtf8AsUnreadable) {
    const std::string command = "printf '\\377\\376' | secret-tool store --label=t service " + key_.service +
                                " account " + key_.account;
    ASSERT_EQ(std::system(command.c_str()), 0);
    const SecretRead read = store_.read(key_);
    EXPECT_EQ(read.status, SecretReadStatus::unreadable);
    EXPECT_EQ(read.value, "");
    EXPECT_EQ(store_.add(key_, "sk").status, SecretWriteStatus::duplicate);
}

// The keyring passes over a locked item as if it were not there; it is there, and writing "no key"
// over it would lose the user's key once the collection is unlocked again.
TEST_F(SecretServiceStoreServiceTest, AnItemInALockedCollectionIsUnreadableNotMissing) {
    testing::TestKeyring keyring;
    keyring.store(key_.service, key_.account, "sk-locked");
    keyring.lock();

    const SecretRead read = store_.read(key_);
    EXPECT_EQ(read.status, SecretReadStatus::unreadable);
    EXPECT_EQ(read.value, "");
    EXPECT_NE(read.failure.message.find("locked"), std::string::npos) << read.failure.message;
    EXPECT_EQ(store_.add(key_, "sk-new").status, SecretWriteStatus::failed);
    EXPECT_EQ(store_.update(key_, "sk-new").status, SecretWriteStatus::failed);
    EXPECT_EQ(store_.read(other_()).status, SecretReadStatus::notFound) << "other accounts read as before";

    keyring.unlock();
    EXPECT_EQ(testing::TestKeyring::values(key_.service, key_.account), std::vector<std::string>{"sk-locked"})
        << "no second item was written beside the locked one";
}

// The keyring deletes only unlocked items and answers "none deleted" for a locked one; taken for a
// missing key, the user's removal seemed done while the key stayed, back at the next unlock.
TEST_F(SecretServiceStoreServiceTest, RemovingAnItemInALockedCollectionFails) {
    testing::TestKeyring keyring;
    keyring.store(key_.service, key_.account, "sk-locked");
    keyring.lock();

    const SecretDelete removed = store_.remove(key_);
    EXPECT_EQ(removed.status, SecretDeleteStatus::failed);
    EXPECT_NE(removed.failure.message.find("locked"), std::string::npos) << removed.failure.message;
    EXPECT_EQ(store_.remove(other_()).status, SecretDeleteStatus::notFound) << "other accounts as before";

    keyring.unlock();
    EXPECT_EQ(store_.remove(key_).status, SecretDeleteStatus::deleted);
}

// A keyring daemon of the test's own on the test's private bus, its store in a folder of its own:
// it can be ended and started again over the same store, as a crash or a new login does.
class RestartableKeyring {
  public:
    explicit RestartableKeyring(const std::filesystem::path& dir) : dir_(dir) {
        std::filesystem::create_directories(dir_ / "run");
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
        start();
    }
    ~RestartableKeyring() { stop(); }
    RestartableKeyring(const RestartableKeyring&) = delete;
    RestartableKeyring& operator=(const RestartableKeyring&) = delete;

    void start() {
        const std::string command = "printf %s test-pass | env XDG_RUNTIME_DIR=" + (dir_ / "run").string() +
                                    " XDG_DATA_HOME=" + (dir_ / "data").string() +
                                    " gnome-keyring-daemon --unlock --components=secrets >/dev/null";
        if (std::system(command.c_str()) != 0 ||
            !testing::pollUntil([this] { return (pid_ = ownerPid()) > 0; }, std::chrono::seconds(30)))
            throw std::runtime_error("the keyring did not start");
    }
    void stop() {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
        pid_ = 0;
        testing::pollUntil([] { return ownerPid() == 0; }, std::chrono::seconds(30));
    }

  private:
    static pid_t ownerPid() {
        std::unique_ptr<FILE, int (*)(FILE*)> out(
            ::popen("busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus "
                    "GetConnectionUnixProcessID s org.freedesktop.secrets 2>/dev/null",
                    "r"),
            ::pclose);
        int pid = 0;
        return out && std::fscanf(out.get(), "u %d", &pid) == 1 ? pid : 0;
    }

    std::filesystem::path dir_;
    pid_t pid_ = 0;
};

// A keyring daemon that ends and starts again is asked again: the key written before reads back
// and a new value is written. Only the first daemon was ever asked, and every call failed until
// the application restarted. The daemon it restarts is on a bus of the test's own, and a process
// keeps the session bus connection its first call made (the application's one bus of its login), so
// the test runs in a process of its own.
TEST(SecretServiceStoreRestartTest, AKeyringStartedAgainIsAskedAgain) {
    if (std::getenv("VELNOTE_TEST_KEYRING_RESTART") == nullptr) {
        testing::ScopedEnv alone("VELNOTE_TEST_KEYRING_RESTART", "1");
        EXPECT_EQ(testing::exitOfCurrentTestAlone(), 0);
        return;
    }
    testing::PrivateSessionBus bus;
    testing::TempDir dir;
    RestartableKeyring keyring(dir.path());
    SecretServiceStore store;
    const SecretKey key{"io.hushtape.velnote.test", "openAIAPIKey"};
    ASSERT_EQ(store.add(key, "sk-before").status, SecretWriteStatus::done);

    keyring.stop();
    EXPECT_EQ(store.read(key).status, SecretReadStatus::unreadable) << "no keyring is not a missing key";

    keyring.start();
    const SecretRead read = store.read(key);
    EXPECT_EQ(read.status, SecretReadStatus::found) << read.failure.message;
    EXPECT_EQ(read.value, "sk-before");
    const SecretWrite updated = store.update(key, "sk-after");
    EXPECT_EQ(updated.status, SecretWriteStatus::done) << updated.failure.message;
    EXPECT_EQ(store.read(key).value, "sk-after");
}

} // namespace
} // namespace velnote::platform
