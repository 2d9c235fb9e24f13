#include "context/activity/window/X11FrontWindowAccess.h"
#include "platform/concurrency/SystemClock.h"
#include "platform/logging/Logger.h"
#include "support/PollUntil.h"
#include "support/PrivateDisplay.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

namespace velnote {
namespace {

using namespace std::chrono_literals;

// A top-level window of this test on the test display, filled with one colour, with the EWMH
// properties an application sets.
class TestWindow {
  public:
    TestWindow(const std::string& title, std::uint32_t pid, std::uint32_t colour, int width, int height) {
        connection_ = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        id_ = xcb_generate_id(connection_);
        const std::uint32_t values[] = {colour};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id_, screen->root, 50, 60,
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection_, &ewmh_);
        xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr);
        xcb_ewmh_set_wm_name(&ewmh_, id_, static_cast<std::uint32_t>(title.size()), title.data());
        xcb_ewmh_set_wm_pid(&ewmh_, id_, pid);
        const char wmClass[] = "tester\0Tester";
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            sizeof wmClass, wmClass);
        xcb_map_window(connection_, id_);
        xcb_flush(connection_);
    }
    ~TestWindow() {
        xcb_destroy_window(connection_, id_);
        xcb_flush(connection_);
        xcb_ewmh_connection_wipe(&ewmh_);
        xcb_disconnect(connection_);
    }
    std::uint32_t id() const { return id_; }
    // Asks the window manager to activate the window until it has: on a busy machine a request
    // now and then has no effect, and xdotool's own wait gives up at once on a display that never
    // had an active window.
    void activate() {
        const std::string command = "xdotool windowactivate " + std::to_string(id_) + " >/dev/null 2>&1";
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        do {
            ASSERT_EQ(std::system(command.c_str()), 0);
            if (testing::pollUntil([this] { return activeWindow() == id_; }, 1s))
                return;
        } while (std::chrono::steady_clock::now() < deadline);
        FAIL() << "the window manager did not activate the window";
    }

  private:
    xcb_window_t activeWindow() {
        xcb_window_t window = 0;
        xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, 0), &window, nullptr);
        return window;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_ewmh_connection_t ewmh_{};
    std::uint32_t id_ = 0;
};

// The window manager lists a new window a moment after it is mapped, and on a busy machine a frame
// lookup may pass its limit: ask again until the frame is known.
CaptureAttempt captureOnceListed(X11FrontWindowAccess& access, std::int64_t pid) {
    CaptureAttempt attempt = access.captureFrontWindowImageWithReason({.pid = pid});
    for (int tries = 0; tries < 100 && attempt.reason == "ax_window_rect_unavailable"; ++tries) {
        std::this_thread::sleep_for(50ms);
        attempt = access.captureFrontWindowImageWithReason({.pid = pid});
    }
    return attempt;
}

// Moves this test process to a display with a window manager of its own, when scripts/test-services
// provides a display; false without one or when it did not start. On the shared display the
// windows of other tests running at once would take the focus from this test's window or cover
// it, and a server grab would stall them all.
bool onOwnDisplay() {
    static const bool moved = [] {
        if (!std::getenv("DISPLAY"))
            return false;
        static testing::PrivateDisplay display("1280x800x24", testing::PrivateDisplay::Manager::openbox);
        static testing::ScopedEnv shown("DISPLAY", display.name());
        return !display.name().empty();
    }();
    return moved;
}

class X11FrontWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) {
            GTEST_SKIP() << "no X display (run under scripts/test-services)";
        }
        ASSERT_TRUE(onOwnDisplay()) << "the test's own display did not start";
        desktop = platform::X11Desktop::connect();
        ASSERT_NE(desktop, nullptr) << "no connection to the test's own display";
    }
    std::shared_ptr<platform::X11Desktop> desktop;
    const std::int32_t self = static_cast<std::int32_t>(::getpid());
};

// Whether an empty activity log is the desktop's doing: a window manager publishes the active
// window (also while none is active); a bare display never does.
TEST_F(X11FrontWindowTest, ShowsTheFrontWindowWhereTheWindowManagerPublishesIt) {
    EXPECT_TRUE(X11Workspace(desktop).showsFrontWindow());
    testing::PrivateDisplay bare("640x480x24", testing::PrivateDisplay::Manager::none);
    ASSERT_FALSE(bare.name().empty()) << "the bare display did not start";
    std::shared_ptr<platform::X11Desktop> bareDesktop = platform::X11Desktop::connect(bare.name().c_str());
    ASSERT_NE(bareDesktop, nullptr);
    EXPECT_FALSE(X11Workspace(bareDesktop).showsFrontWindow());
    EXPECT_FALSE(X11Workspace(nullptr).showsFrontWindow());
}

TEST_F(X11FrontWindowTest, ReadsTheFrontApplicationItsTitleAndItsPixels) {
    TestWindow window("会議メモ / draft", static_cast<std::uint32_t>(self), 0x3366cc, 160, 90);
    X11Workspace workspace(desktop);
    window.activate();
    const auto front = workspace.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->pid, self);
    EXPECT_EQ(front->name, "Tester");
    EXPECT_TRUE(front->bundleIdentifier.has_value());

    X11FrontWindowAccess access(desktop);
    // A lookup that passes its limit on a busy machine gives nothing; the next one may not.
    std::optional<std::string> title;
    for (int tries = 0; tries < 20 && !title; ++tries) {
        title = access.getFrontWindowTitle({.pid = self});
    }
    EXPECT_EQ(title, "会議メモ / draft");
    std::optional<platform::DesktopRect> frame;
    for (int tries = 0; tries < 20 && !frame; ++tries) {
        frame = access.getFrontWindowRect({.pid = self});
    }
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 160);
    EXPECT_EQ(frame->height, 90);

    const CaptureAttempt attempt = captureOnceListed(access, self);
    ASSERT_TRUE(attempt.image.has_value()) << attempt.reason.value_or("");
    EXPECT_FALSE(attempt.reason.has_value());
    EXPECT_EQ(attempt.image->width, 160);
    EXPECT_EQ(attempt.image->height, 90);
    const std::uint8_t* centre = attempt.image->pixel(80, 45);
    EXPECT_EQ(centre[0], 0x33);
    EXPECT_EQ(centre[1], 0x66);
    EXPECT_EQ(centre[2], 0xcc);
}

TEST_F(X11FrontWindowTest, AWhiteWindowFallsBackToTheScreenUnderItsFrame) {
    TestWindow window("blank", static_cast<std::uint32_t>(self), 0xffffff, 120, 80);
    window.activate();
    X11FrontWindowAccess access(desktop);
    const CaptureAttempt attempt = captureOnceListed(access, self);
    ASSERT_TRUE(attempt.image.has_value()) << attempt.reason.value_or("");
    EXPECT_EQ(attempt.image->width, 120);
    EXPECT_EQ(attempt.image->height, 80);
}

TEST_F(X11FrontWindowTest, AProcessWithoutWindowsHasNoTitleAndNoFrame) {
    X11FrontWindowAccess access(desktop);
    EXPECT_FALSE(access.getFrontWindowTitle({.pid = 999999}).has_value());
    EXPECT_EQ(access.captureFrontWindowImageWithReason({.pid = 999999}).reason, "ax_window_rect_unavailable");
}

TEST_F(X11FrontWindowTest, ReportsActivationsOfAnotherApplication) {
    TestWindow mine("mine", static_cast<std::uint32_t>(self), 0x202020, 100, 100);
    TestWindow other("other", 1, 0x404040, 100, 100); // a window that says it belongs to process 1
    mine.activate();
    X11Workspace workspace(desktop);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::int64_t> pids;
    auto token = workspace.observeActivation([&](std::optional<RunningApplication> app) {
        std::lock_guard lock(mutex);
        pids.push_back(app ? app->pid : -1);
        arrived.notify_all();
    });
    other.activate();
    std::unique_lock lock(mutex);
    // The window manager may report a moment without an active window first: wait for this one.
    EXPECT_TRUE(
        arrived.wait_for(lock, 5s, [&] { return std::find(pids.begin(), pids.end(), 1) != pids.end(); }));
    lock.unlock();
    token.reset(); // ends the watcher thread
}

// Another client holding a server grab stalls every request of ours until it lets go.
class ServerGrab {
  public:
    ServerGrab() : connection_(xcb_connect(nullptr, nullptr)) {
        xcb_grab_server(connection_);
        // The round trip makes sure the grab holds before the test goes on.
        auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
        held_ = reply != nullptr && xcb_connection_has_error(connection_) == 0;
        std::free(reply);
    }
    bool held() const { return held_; }
    ~ServerGrab() { release(); }
    void release() {
        if (connection_ == nullptr) {
            return;
        }
        xcb_ungrab_server(connection_);
        xcb_flush(connection_);
        xcb_disconnect(connection_);
        connection_ = nullptr;
    }

  private:
    xcb_connection_t* connection_;
    bool held_ = false;
};

TEST_F(X11FrontWindowTest, AStalledServerGivesNoTitleAfterTheLimitAndTheNextLookupWorks) {
    TestWindow window("stalled", static_cast<std::uint32_t>(self), 0x336633, 100, 100);
    // A window manager just started may take seconds on a busy machine to take over a new window:
    // once the window is in front it is listed.
    window.activate();
    X11FrontWindowAccess access(desktop);
    // A lookup that passes its limit on a busy machine gives nothing; the next one may not.
    std::optional<std::string> first;
    for (int attempt = 0; attempt < 200 && first != "stalled"; ++attempt) {
        first = access.getFrontWindowTitle({.pid = self});
        if (first != "stalled") {
            std::this_thread::sleep_for(50ms);
        }
    }
    ASSERT_EQ(first, "stalled");

    platform::LogCapture log;
    ServerGrab grab;
    ASSERT_TRUE(grab.held()) << "the test could not grab the X server";
    auto title = std::async(std::launch::async, [&] { return access.getFrontWindowTitle({.pid = self}); });
    const bool returned = title.wait_for(10s) == std::future_status::ready;
    grab.release(); // lets a stalled lookup end, so a failure does not hang the test
    ASSERT_TRUE(returned) << "the lookup held its caller while the server stalled";
    EXPECT_FALSE(title.get().has_value());
    EXPECT_TRUE(log.contains("getFrontWindowTitle timeout for pid=" + std::to_string(self)));

    std::optional<std::string> again;
    for (int attempt = 0; attempt < 50 && !again; ++attempt) { // the late answer may still be due
        again = access.getFrontWindowTitle({.pid = self});
    }
    EXPECT_EQ(again, "stalled");
}

TEST(X11FrontWindowWithoutDisplay, GivesNothingAndSaysWhy) {
    X11FrontWindowAccess access(nullptr);
    EXPECT_FALSE(access.getFrontWindowTitle({.pid = 1}).has_value());
    EXPECT_EQ(access.captureFrontWindowImageWithReason({.pid = 1}).reason, "sc_shareable_content_failed");
    EXPECT_FALSE(X11Workspace(nullptr).frontmostApplication().has_value());
}

} // namespace
} // namespace velnote
