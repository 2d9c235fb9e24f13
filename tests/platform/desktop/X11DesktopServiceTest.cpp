#include "platform/desktop/X11Desktop.h"
#include "platform/text/Characters.h"
#include "support/PaintedRoot.h"
#include "support/PrivateDisplay.h"
#include "support/TempDir.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

namespace velnote::platform {
namespace {

// An unmapped window of this test on the test display; the title is set on it directly.
class TitledWindow {
  public:
    TitledWindow() {
        connection_ = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        id_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id_, screen->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection_, &ewmh_);
        xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr);
    }
    ~TitledWindow() {
        xcb_destroy_window(connection_, id_);
        xcb_flush(connection_);
        xcb_ewmh_connection_wipe(&ewmh_);
        xcb_disconnect(connection_);
    }
    std::uint32_t id() const { return id_; }
    // _NET_WM_NAME (UTF-8) or, without `utf8`, WM_NAME; the server has it once this returns.
    void setTitle(const std::string& title, bool utf8) {
        const xcb_atom_t property = utf8 ? ewmh_._NET_WM_NAME : xcb_atom_t{XCB_ATOM_WM_NAME};
        const xcb_atom_t type = utf8 ? ewmh_.UTF8_STRING : xcb_atom_t{XCB_ATOM_STRING};
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id_, property, type, 8,
                            static_cast<std::uint32_t>(title.size()), title.data());
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

  private:
    xcb_connection_t* connection_ = nullptr;
    xcb_ewmh_connection_t ewmh_{};
    std::uint32_t id_ = 0;
};

// A client may set a title of any length: it is read no further than a few KB and cut on a whole
// character, for every focus change writes it to the activity log.
TEST(X11DesktopServiceTest, AHugeTitleIsReadCutOnAWholeCharacter) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under scripts/test-services)";
    const auto desktop = X11Desktop::connect();
    ASSERT_NE(desktop, nullptr);
    std::string title = "a";
    for (int i = 0; i < 500'000; ++i)
        title += "é"; // after the "a", a cut at an even byte count splits one
    for (const bool utf8 : {true, false}) {
        TitledWindow window;
        window.setTitle(title, utf8);
        const auto read = desktop->windowTitle(window.id());
        ASSERT_TRUE(read) << utf8;
        EXPECT_LE(read->size(), kMaxOutsideTextBytes + std::string("…").size()) << utf8;
        EXPECT_TRUE(isValidUtf8(*read)) << utf8;
        ASSERT_TRUE(read->ends_with("…")) << utf8;
        EXPECT_TRUE(title.starts_with(read->substr(0, read->size() - std::string("…").size()))) << utf8;

        window.setTitle("Quarterly budget review", utf8);
        EXPECT_EQ(desktop->windowTitle(window.id()), "Quarterly budget review") << utf8;
    }
}

// A program updated while it runs (a browser upgraded under it) has its file replaced, which the
// kernel tells as a removed file: it is still the program at that path, the same application.
TEST(X11DesktopServiceTest, AProcessWhoseProgramWasReplacedKeepsItsPath) {
    testing::TempDir dir;
    const auto program = dir / "meeting-app";
    std::filesystem::copy_file("/usr/bin/sleep", program);
    const std::string path = program.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, nullptr), 0);
    EXPECT_EQ(processExecutable(pid), path);
    std::filesystem::remove(program);
    EXPECT_EQ(processExecutable(pid), path);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The activity tracking's screenshots of a desktop of 10 bits a channel take each channel's high 8
// bits, as the screenshot monitor's do: the picture was refused, and the screen text lost.
TEST(X11DesktopServiceTest, CapturesTheHighBitsOfEachChannel) {
    for (const testing::PaintedScreen& c : testing::kPaintedScreens) {
        testing::PrivateDisplay display(c.screen);
        ASSERT_FALSE(display.name().empty()) << c.screen;
        ASSERT_TRUE(testing::paintRoot(display.name(), c.pixel)) << c.screen;
        const auto desktop = X11Desktop::connect(display.name().c_str());
        ASSERT_NE(desktop, nullptr) << c.screen;
        const auto image = desktop->capture(desktop->rootWindow(), 10, 10, 4, 3);
        ASSERT_TRUE(image) << c.screen;
        ASSERT_EQ(image->width, 4) << c.screen;
        ASSERT_EQ(image->height, 3) << c.screen;
        const std::uint8_t* p = image->pixel(3, 2);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_EQ(p[channel], testing::kPaintedColour[channel]) << c.screen << " " << channel;
    }
}

} // namespace
} // namespace velnote::platform
