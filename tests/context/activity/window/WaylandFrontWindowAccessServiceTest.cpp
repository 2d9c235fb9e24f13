#include "context/activity/monitor/DefaultForegroundAppSessionMonitor.h"
#include "context/activity/window/WaylandFrontWindowAccess.h"
#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/desktop/DesktopSession.h"
#include "platform/fs/Files.h"
#include "platform/logging/Logger.h"
#include "support/ActivityFakes.h"
#include "support/PrivateSway.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {

using namespace std::chrono_literals;
using platform::Json;

// The activity log of a recording on a real wlroots compositor (a headless sway of the test's own),
// with terminal windows of two applications and one of this application.
class WaylandActivityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string whyNot;
        sway = testing::PrivateSway::start(whyNot);
        if (!sway)
            GTEST_SKIP() << whyNot;
        toplevels = platform::WaylandToplevels::connect();
        ASSERT_TRUE(toplevels) << "sway lists its windows";
        workspace = std::make_shared<WaylandWorkspace>(toplevels, platform::kApplicationId);
        access = std::make_shared<WaylandFrontWindowAccess>(toplevels);
    }

    // Opens a window and waits until the compositor says it is active.
    std::unique_ptr<testing::ChildProcess> open(const std::string& appId, const std::string& title) {
        auto window = sway->openWindow(appId, title);
        EXPECT_TRUE(window);
        EXPECT_TRUE(untilActive(appId)) << sway->log();
        return window;
    }
    bool untilActive(const std::string& appId) {
        return testing::pollUntil(
            [&] { return toplevels->active().value_or(platform::Toplevel{}).appId == appId; }, 2min);
    }
    std::vector<Json> events() const {
        std::vector<Json> out;
        const std::string text =
            platform::readFileIfPresent(dir.path() / "foreground_app_log.jsonl").value_or("");
        for (std::size_t start = 0; start < text.size();) {
            const auto end = text.find('\n', start);
            out.push_back(platform::parseJson(text.substr(start, end - start)));
            start = end + 1;
        }
        return out;
    }
    // Runs what the activation handler posts until the log has `count` lines.
    bool untilLogged(std::size_t count) {
        return testing::pollUntil(
            [&] {
                main.runPending();
                monitor->waitForAnalysis();
                return events().size() >= count;
            },
            2min);
    }
    std::shared_ptr<DefaultForegroundAppSessionMonitor> makeMonitor() {
        return DefaultForegroundAppSessionMonitor::make(
            dir.path(),
            {.workspace = workspace,
             .windows = access,
             .queue = {.inference = std::make_shared<ScreenInference>(ScreenInference::Dependencies{
                           .ocr = std::make_shared<NoTextRegions>(),
                           .model = [](const std::string&, const std::string&,
                                       std::stop_token) { return std::string("{}"); },
                           .timers = &timers}),
                       .engine = {.embeddings = &embeddings,
                                  .intents = &intents,
                                  .clock = &clock,
                                  .inferenceExecutor = &inferences,
                                  .publish = [](auto) {}}},
             .clock = &clock,
             .timers = &timers,
             .main = &main,
             .analysisExecutor = &analyses});
    }

    const platform::Toplevel alpha{.appId = "org.example.alpha", .title = "Alpha notes"};
    const platform::Toplevel beta{.appId = "org.example.beta", .title = "Beta call"};
    std::unique_ptr<testing::PrivateSway> sway;
    std::shared_ptr<platform::WaylandToplevels> toplevels;
    std::shared_ptr<WaylandWorkspace> workspace;
    std::shared_ptr<WaylandFrontWindowAccess> access;

    testing::TempDir dir;
    platform::ManualClock clock;
    platform::TimerScheduler timers{clock};
    platform::MainDispatcher main;
    platform::SerialExecutor analyses;
    testing::HeldExecutor inferences;
    ActivityIntentInferenceService intents{nullptr};
    DescriptionEmbeddingService embeddings{std::make_shared<SystemSentenceEmbeddingCatalog>()};
    std::shared_ptr<DefaultForegroundAppSessionMonitor> monitor;
};

TEST_F(WaylandActivityTest, TheFrontApplicationIsKnownByItsIdAndOnlyItsActiveWindowHasATitle) {
    const auto alphaWindow = open(alpha.appId, alpha.title);
    const auto front = workspace->frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(*front, (RunningApplication{.pid = 0, .name = alpha.appId, .bundleIdentifier = alpha.appId}));
    EXPECT_EQ(access->getFrontWindowTitle(*front), alpha.title);
    EXPECT_EQ(access->getFrontWindowTitle(WaylandWorkspace::application(beta)), std::nullopt);
    EXPECT_EQ(access->getFrontWindowRect(*front), std::nullopt);
    const CaptureAttempt attempt = access->captureFrontWindowImageWithReason(*front);
    EXPECT_FALSE(attempt.image);
    EXPECT_EQ(attempt.reason, "ax_window_rect_unavailable");

    const auto ownWindow = open(platform::kApplicationId, "Hushtape");
    EXPECT_EQ(workspace->frontmostApplication(), std::nullopt) << "the application's own window is no front";
}

// The same log lines as on X11 (name, identifier, title, no process id: Wayland tells none); the
// application's own window and a return to the application already in front are no activation;
// the compositor going away is logged and ends nothing else.
TEST_F(WaylandActivityTest, TheActivityLogFollowsTheKeyboardAndOutlivesTheCompositor) {
    const auto alphaWindow = open(alpha.appId, alpha.title);
    monitor = makeMonitor();
    monitor->subscribeToAppActivation();
    const auto front = workspace->frontmostApplication();
    ASSERT_TRUE(front);
    monitor->logForegroundAppChange(*front);
    ASSERT_TRUE(untilLogged(1));

    clock.advance(20s); // past the throttle of the log and of the analysis
    const auto betaWindow = open(beta.appId, beta.title);
    ASSERT_TRUE(untilLogged(2));
    clock.advance(20s);
    const auto ownWindow = open(platform::kApplicationId, "Hushtape");
    ASSERT_TRUE(sway->focus(beta.appId));
    ASSERT_TRUE(untilActive(beta.appId));
    ASSERT_TRUE(sway->focus(alpha.appId));
    ASSERT_TRUE(untilLogged(3));

    platform::LogCapture logs;
    sway->stop();
    EXPECT_TRUE(testing::pollUntil(
        [&] { return logs.contains("the Wayland compositor went away; the front window cannot be read"); },
        2min));
    EXPECT_EQ(workspace->frontmostApplication(), std::nullopt);
    monitor->stop().get();

    const std::vector<Json> logged = events();
    ASSERT_EQ(logged.size(), 3u);
    const platform::Toplevel* expected[] = {&alpha, &beta, &alpha};
    for (std::size_t i = 0; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i]["app_name"], expected[i]->appId) << i;
        EXPECT_EQ(logged[i]["bundle_id"], expected[i]->appId) << i;
        EXPECT_EQ(logged[i]["window_title"], expected[i]->title) << i;
        EXPECT_EQ(logged[i]["pid"], 0) << i;
        EXPECT_EQ(logged[i]["capture_error"], "ax_window_rect_unavailable") << i;
    }
}

// Where the front window comes from, by what the session offers.
TEST_F(WaylandActivityTest, TheTrackingSeesEveryWindowWhereTheCompositorListsThem) {
    struct Case {
        const char* sessionType;
        bool compositor;
        FrontWindowView view;
    };
    const Case cases[] = {
        {"wayland", true, FrontWindowView::everyWindow},
        {"wayland", false, FrontWindowView::xwaylandOnly},
        {"x11", false, FrontWindowView::everyWindow},
    };
    for (const Case& c : cases) {
        testing::ScopedEnv type("XDG_SESSION_TYPE", c.sessionType);
        std::optional<testing::ScopedEnv> noDisplay;
        if (!c.compositor)
            noDisplay.emplace("WAYLAND_DISPLAY", std::nullopt);
        EXPECT_EQ(DefaultForegroundActivityTracking(nullptr).view(), c.view) << c.sessionType << c.compositor;
    }
}

} // namespace
} // namespace velnote
