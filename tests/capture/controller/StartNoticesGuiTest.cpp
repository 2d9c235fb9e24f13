// What does not stop a recording is told without a dialog: the start is the recording
// controller's, the alerts are the application's own message boxes, on the tests' X display.
#include "capture/controller/support/ControllerFixture.h"
#include "ui/shell/QtErrorAlertPresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <gtest/gtest.h>

namespace velnote {
namespace {

QApplication& widgetsApplication() {
    static int argc = 1;
    static char name[] = "start-notices-test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

class StartNoticesGuiTest : public testing::ControllerFixture {};

TEST_F(StartNoticesGuiTest, StartingWithoutAMicrophoneOnWaylandShowsNoDialog) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under scripts/test-services)";
    widgetsApplication();
    state_.setErrorAlertPresenter(std::make_shared<QtErrorAlertPresenter>());
    testing::ScopedEnv wayland("XDG_SESSION_TYPE", "wayland");
    foreground_->frontView = FrontWindowView::xwaylandOnly; // no front window to see
    config_.audio.micDeviceUID.reset();                     // the default source is a monitor
    foreground_->front.reset();

    ASSERT_TRUE(start());
    ASSERT_TRUE(pumpUntil([&] { return state_.recordingNotices().size() == 2; }));
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    for (const QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible() && qobject_cast<const QMessageBox*>(window))
            << window->windowTitle().toStdString();
    EXPECT_EQ(state_.statusMessage(), state_.recordingNotices().back());
    stop();
}

} // namespace
} // namespace velnote
