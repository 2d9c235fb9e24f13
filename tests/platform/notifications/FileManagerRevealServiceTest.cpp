#include "platform/fs/Files.h"
#include "platform/notifications/FileManagerReveal.h"
#include "support/FakeFileManager.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <thread>

namespace velnote::platform {
namespace {

using namespace std::chrono_literals;

TEST(FileManagerRevealServiceTest, FileManagerGetsEscapedUris) {
    testing::PrivateSessionBus bus;
    testing::FakeFileManager manager;
    ASSERT_TRUE(FileManagerReveal::revealItems({"/s/2025 a/transcript.txt", "/s/会/summary.md"}));
    EXPECT_EQ(manager.uris(), (std::vector<std::string>{"file:///s/2025%20a/transcript.txt",
                                                        "file:///s/%E4%BC%9A/summary.md"}));
}

TEST(FileManagerRevealServiceTest, WithoutFileManagerXdgOpenGetsTheFolder) {
    testing::PrivateSessionBus bus; // no file manager on it
    testing::TempDir temp;
    const auto log = temp / "opened";
    writeFileAtomically(temp / "xdg-open", "#!/bin/sh\nprintf %s \"$1\" > " + log.string() + "\n",
                        {0755, {}});
    testing::ScopedEnv path("PATH", temp.path().string() + ":/usr/bin:/bin");

    ASSERT_TRUE(FileManagerReveal::revealItems({temp / "session/transcript.txt"}));
    // The script's redirection creates the file before printf writes it: wait for what it writes.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (readFileIfPresent(log).value_or("").empty() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(readFileIfPresent(log), (temp / "session").string());
}

} // namespace
} // namespace velnote::platform
