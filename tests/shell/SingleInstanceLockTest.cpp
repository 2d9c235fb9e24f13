#include "shell/SingleInstanceLock.h"

#include "platform/fs/Files.h"
#include "shell/support/LockHolder.h"
#include "support/TempDir.h"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velnote {
namespace {
namespace fs = std::filesystem;

TEST(SingleInstanceLockTest, TheHolderWritesItsProcessIdOverWhateverTheFileHeld) {
    testing::TempDir dir;
    const fs::path appSupport = dir / "Velnote"; // created by the lock
    platform::createDirectories(appSupport);
    platform::writeFileAtomically(appSupport / ".instance.lock", "99999999999 left by a process long gone\n");

    EXPECT_EQ(SingleInstanceLock::acquire(appSupport).outcome, SingleInstanceLock::Outcome::held);
    EXPECT_EQ(platform::readFile(appSupport / ".instance.lock"), std::to_string(::getpid()) + "\n");
    EXPECT_GE(SingleInstanceLock::lockFileDescriptor(), 0);
    EXPECT_EQ(fs::status(appSupport / ".instance.lock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SingleInstanceLockTest, ALockHeldByAnotherProcessStopsTheLaunchAndLeavesItsFileAlone) {
    testing::TempDir dir;
    platform::writeFileAtomically(dir / ".instance.lock", "4242\n");
    testing::LockHolder other(dir / ".instance.lock");

    EXPECT_EQ(SingleInstanceLock::acquire(dir.path()).outcome, SingleInstanceLock::Outcome::heldElsewhere);
    EXPECT_EQ(platform::readFile(dir / ".instance.lock"), "4242\n");
}

// Whatever sits in the lock file's place, no launch runs unlocked: a second one would run beside
// the first. A link is never followed.
TEST(SingleInstanceLockTest, WithoutAUsableLockFileTheLaunchIsRefusedWithTheReason) {
    testing::TempDir dir;
    const fs::path file = dir / ".instance.lock";
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string problem;
    };
    const Case cases[] = {
        {"folder", [&] { platform::createDirectories(file); }, std::strerror(EISDIR)},
        {"link", [&] { fs::create_symlink(dir / "elsewhere", file); }, "a symbolic link"},
        {"link to a folder", [&] { fs::create_symlink(dir.path(), file); }, "a symbolic link"},
        {"pipe", [&] { ::mkfifo(file.c_str(), 0600); }, "not a regular file"},
        {"link to a file", [&] { fs::create_symlink(dir / "precious", file); }, "a symbolic link"},
        {"hard link", [&] { fs::create_hard_link(dir / "precious", file); }, "a hard link to another file"},
    };
    platform::writeFileAtomically(dir / "precious", "the user's own words\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file);
        c.plant();
        const auto result = SingleInstanceLock::acquire(dir.path());
        EXPECT_EQ(result.outcome, SingleInstanceLock::Outcome::unusable);
        EXPECT_EQ(result.file, file);
        EXPECT_EQ(result.problem, c.problem);
        EXPECT_NE(SingleInstanceLock::unusableMessage(result).find(file.string()), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    EXPECT_EQ(platform::readFile(dir / "precious"), "the user's own words\n");
    EXPECT_EQ(SingleInstanceLock::acquire(std::nullopt).outcome, SingleInstanceLock::Outcome::unusable);
}

// With no data folder there is no lock file to remove: the user was told to remove one anyway.
TEST(SingleInstanceLockTest, ADataFolderThatCannotBeMadeIsNamedInsteadOfALockFile) {
    testing::TempDir dir;
    platform::writeFileAtomically(dir / "share", "a file where a folder belongs\n");
    const fs::path folder = dir / "share" / "Velnote";

    const auto result = SingleInstanceLock::acquire(folder);
    EXPECT_EQ(result.outcome, SingleInstanceLock::Outcome::unusable);
    EXPECT_EQ(result.file, folder);
    EXPECT_EQ(result.problem, std::strerror(ENOTDIR));
    EXPECT_EQ(SingleInstanceLock::unusableMessage(result),
              "Hushtape cannot start: its data folder \"" + folder.string() + "\" cannot be made (" +
                  std::strerror(ENOTDIR) +
                  "). Check that folder and the folders above it, then start "
                  "Hushtape again.");
    EXPECT_EQ(platform::readFile(dir / "share"), "a file where a folder belongs\n");
}

} // namespace
} // namespace velnote
