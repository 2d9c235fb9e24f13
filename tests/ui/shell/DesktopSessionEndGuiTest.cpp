#include "support/QtTestApp.h"
#include "ui/shell/DesktopSessionEnd.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

namespace velnote {
namespace {

// Runs an event loop in which the platform asks the application to quit (a spontaneous Quit event,
// as the session manager's request at logout comes), and which is then asked to end with 7: the
// loop's exit code.
int loopWithPlatformQuit() {
    QEventLoop loop;
    QMetaObject::invokeMethod(
        &loop,
        [&loop] {
            QEvent quit(QEvent::Quit);
            QSpontaneKeyEvent::setSpontaneous(&quit);
            QCoreApplication::instance()->notify(QCoreApplication::instance(), &quit);
            QMetaObject::invokeMethod(
                &loop, [&loop] { loop.exit(7); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return loop.exec();
}

// At logout the desktop's session manager asks Qt to end the application, and Qt ended the event
// loop there and then, under a running recording. The request is the application's quit request
// now: the loop goes on until the application ends (its own quit comes the same way).
TEST(DesktopSessionEndGuiTest, ThePlatformsQuitEndsTheLoopOnlyOnceTheApplicationEnds) {
    testing::qtTestApp();
    int quitRequests = 0;
    bool ending = false;
    DesktopSessionEnd sessionEnd(
        [&] {
            ++quitRequests;
            return ending;
        },
        [] {});

    EXPECT_EQ(loopWithPlatformQuit(), 7);
    EXPECT_EQ(quitRequests, 1);
    ending = true;
    EXPECT_EQ(loopWithPlatformQuit(), 0);
}

} // namespace
} // namespace velnote
