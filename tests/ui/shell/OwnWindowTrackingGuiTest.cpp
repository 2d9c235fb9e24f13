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

} // namespace
} // namespace velnote
