#include "support/TwoMonitorDesktop.h"
#include "ui/shell/OwnWindowTracking.h"
#include "ui/shell/support/QtTestApp.h"

#include <QTest>
#include <gtest/gtest.h>

namespace velnote {
namespace {

// On the X display, where windows are told where they are: the screenshots' record of the
// application's windows follows one as it shows, moves, takes the focus and hides.
TEST(OwnWindowTrackingGuiTest, TheFramesAndTheFocusFollowTheWindows) {
    QApplication& app = testing::qtTestApp();
    if (!testing::hasDisplay())
        GTEST_SKIP() << "no X display (run under scripts/test-services)";
    static OwnWindows windows; // the tracker lasts as long as the application
    trackOwnWindows(app, windows);
    QWidget window;
    window.setGeometry(120, 80, 300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto covers = [&](QPoint point) {
        for (const ScreenRect& frame : windows.frames())
            if (point.x() >= frame.x && point.x() < frame.x + frame.width && point.y() >= frame.y &&
                point.y() < frame.y + frame.height)
                return true;
        return false;
    };
    EXPECT_TRUE(testing::processEventsUntil([&] { return covers(QPoint(260, 180)); }));

    window.move(600, 400);
    EXPECT_TRUE(
        testing::processEventsUntil([&] { return covers(QPoint(740, 500)) && !covers(QPoint(130, 90)); }));
    window.activateWindow();
    EXPECT_TRUE(testing::processEventsUntil([&] { return windows.inFront(); }));

    window.hide();
    EXPECT_TRUE(testing::processEventsUntil([&] { return !covers(QPoint(740, 500)) && !windows.inFront(); }));
}

// Qt at scale 2 keeps each screen's corner and halves the distances from it: a window on the
// second monitor is left out of the screenshots where the desktop shows it, not at twice Qt's
// coordinates.
TEST(OwnWindowTrackingGuiTest, AWindowOnAScaledSecondMonitorIsWhereTheDesktopShowsIt) {
    if (!testing::onTwoMonitors()) {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display (run under scripts/test-services)";
        EXPECT_TRUE(testing::passesOnTwoMonitors("2"));
        return;
    }
    QApplication& app = testing::qtTestApp();
    static OwnWindows windows;
    trackOwnWindows(app, windows);
    QWidget window;
    window.setGeometry(2000, 100, 300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect shown =
        testing::desktopFrameOf(std::getenv("DISPLAY"), static_cast<xcb_window_t>(window.winId()));
    ASSERT_TRUE(testing::kRightMonitor.contains(shown)) << shown.x() << "," << shown.y();
    const ScreenRect expected{.x = static_cast<double>(shown.x()),
                              .y = static_cast<double>(shown.y()),
                              .width = static_cast<double>(shown.width()),
                              .height = static_cast<double>(shown.height())};
    EXPECT_TRUE(testing::processEventsUntil([&] { return windows.frames() == std::vector{expected}; }))
        << "left out at " << (windows.frames().empty() ? -1 : windows.frames().front().x);
}

} // namespace
} // namespace velnote
