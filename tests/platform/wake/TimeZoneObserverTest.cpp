#include "platform/wake/TimeZoneObserver.h"

#include "platform/concurrency/MainDispatcher.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace velnote::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A zone set the way timedatectl sets it: a new link renamed over "localtime".
void setZone(const fs::path& folder, const std::string& zone) {
    fs::create_symlink("/usr/share/zoneinfo/" + zone, folder / ".localtime.new");
    fs::rename(folder / ".localtime.new", folder / "localtime");
}

TEST(TimeZoneObserverTest, ReportsAReplacedLinkButNoOtherEntry) {
    testing::TempDir etc;
    fs::create_symlink("/usr/share/zoneinfo/Europe/Berlin", etc / "localtime");
    MainDispatcher main;
    int changes = 0;
    TimeZoneObserver observer(
        main, [&] { ++changes; }, etc.path());
    ASSERT_TRUE(observer.isWatching());

    std::ofstream(etc / "hostname") << "laptop";
    main.runUntil([] { return false; }, 1s);
    EXPECT_EQ(changes, 0);

    setZone(etc.path(), "America/New_York");
    ASSERT_TRUE(main.runUntil([&] { return changes > 0; }, 5s));
    main.runUntil([] { return false; }, 1s);
    EXPECT_EQ(changes, 1);
}

TEST(TimeZoneObserverTest, AFolderThatCannotBeWatchedReportsNothing) {
    testing::TempDir temp;
    MainDispatcher main;
    TimeZoneObserver observer(
        main, [] {}, temp / "missing");
    EXPECT_FALSE(observer.isWatching());
}

} // namespace
} // namespace velnote::platform
