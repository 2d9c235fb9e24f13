#include "platform/desktop/WaylandToplevels.h"
#include "support/PrivateSway.h"
#include "support/TempDir.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace velnote::platform {
namespace {

using namespace std::chrono_literals;

// What the observer was told, in order, and a wait for the next of it.
class ActiveLog {
  public:
    void add(std::optional<Toplevel> window) {
        std::lock_guard lock(mutex_);
        told_.push_back(std::move(window));
        changed_.notify_all();
    }
    // Waits (generously: a busy machine) until `window` has been told after the first `from` entries.
    bool waitFor(const std::optional<Toplevel>& window, std::size_t from = 0) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 2min, [&] {
            return std::find(told_.begin() + static_cast<std::ptrdiff_t>(std::min(from, told_.size())),
                             told_.end(), window) != told_.end();
        });
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return told_.size();
    }
    // The windows told, leaving out the moments between two when none was active.
    std::vector<Toplevel> windows() {
        std::lock_guard lock(mutex_);
        std::vector<Toplevel> out;
        for (const auto& window : told_)
            if (window)
                out.push_back(*window);
        return out;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<Toplevel>> told_;
};

// On a real compositor: two windows of two applications, the keyboard moved between them, and the
// compositor going away under the connection.
TEST(WaylandToplevelsServiceTest, FollowsTheActiveWindowAndOutlivesTheCompositor) {
    std::string whyNot;
    auto sway = testing::PrivateSway::start(whyNot);
    if (!sway)
        GTEST_SKIP() << whyNot;
    const auto toplevels = WaylandToplevels::connect();
    ASSERT_TRUE(toplevels) << "sway lists its windows";
    EXPECT_TRUE(toplevels->connected());
    EXPECT_EQ(toplevels->active(), std::nullopt);

    ActiveLog log;
    auto token =
        toplevels->observeActive([&](std::optional<Toplevel> window) { log.add(std::move(window)); });
    const Toplevel alpha{.appId = "org.example.alpha", .title = "Alpha notes"};
    const Toplevel beta{.appId = "org.example.beta", .title = "Beta call"};
    const auto alphaWindow = sway->openWindow(alpha.appId, alpha.title);
    ASSERT_TRUE(alphaWindow);
    ASSERT_TRUE(log.waitFor(alpha)) << sway->log();
    const auto betaWindow = sway->openWindow(beta.appId, beta.title);
    ASSERT_TRUE(betaWindow);
    ASSERT_TRUE(log.waitFor(beta));
    for (const Toplevel* next : {&alpha, &beta}) {
        const std::size_t before = log.size();
        ASSERT_TRUE(sway->focus(next->appId));
        ASSERT_TRUE(log.waitFor(*next, before)) << next->appId;
    }
    EXPECT_EQ(log.windows(), (std::vector<Toplevel>{alpha, beta, alpha, beta}));
    EXPECT_EQ(toplevels->active(), beta);

    const std::size_t beforeStop = log.size();
    sway->stop();
    ASSERT_TRUE(log.waitFor(std::nullopt, beforeStop)) << "none is active once the compositor goes";
    EXPECT_TRUE(testing::pollUntil([&] { return !toplevels->connected(); }, 2min));
    EXPECT_EQ(toplevels->active(), std::nullopt);
}

TEST(WaylandToplevelsServiceTest, NoCompositorGivesNoConnection) {
    testing::TempDir dir;
    for (const std::optional<std::string>& display :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional((dir.path() / "wayland-9").string())}) {
        testing::ScopedEnv named("WAYLAND_DISPLAY", display);
        EXPECT_EQ(WaylandToplevels::connect(), nullptr) << display.value_or("(unset)");
    }
}

} // namespace
} // namespace velnote::platform
