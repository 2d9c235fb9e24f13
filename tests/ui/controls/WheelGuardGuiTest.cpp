#include "ui/controls/WheelGuard.h"
#include "ui/shell/support/QtTestApp.h"

#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

namespace velnote {
namespace {

// One notch of the wheel towards the bottom, over the middle of `target`, as the window system
// delivers it (so it may give focus). Whether the control took it: an event left unaccepted goes
// on to the parents, where the scroll area scrolls.
bool turnWheel(QWidget& target) {
    const QPointF at(target.width() / 2.0, target.height() / 2.0);
    QWheelEvent event(at, target.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::sendEvent(&target, &event);
    return event.isAccepted();
}

// A wheel turned over a closed drop-down, spin box or slider used to change the setting under the
// pointer while the user meant to scroll the window.
TEST(WheelGuardGuiTest, ControlsTakeTheWheelOnlyWithTheFocusAndLeaveItToTheWindowOtherwise) {
    QApplication& app = testing::qtTestApp();
    installWheelGuard(app);
    installWheelGuard(app); // once is enough; a second call adds nothing

    QScrollArea area;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* field = new QLineEdit; // where the focus starts
    column->addWidget(field);
    auto* combo = new QComboBox;
    combo->addItems({"a", "b", "c"});
    auto* spin = new QSpinBox;
    spin->setRange(0, 10);
    spin->setValue(5);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 10);
    slider->setValue(5);
    for (QWidget* control : std::initializer_list<QWidget*>{combo, spin, slider})
        column->addWidget(control);
    column->addSpacing(3000);
    area.setWidgetResizable(true);
    area.setWidget(content);
    area.resize(300, 200);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    field->setFocus();

    for (QWidget* control : std::initializer_list<QWidget*>{combo, spin, slider}) {
        EXPECT_FALSE(turnWheel(*control)) << control->metaObject()->className();
        EXPECT_FALSE(control->hasFocus()) << control->metaObject()->className();
    }
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(spin->value(), 5);
    EXPECT_EQ(slider->value(), 5);
    // The scroll bars themselves still take the wheel unfocused.
    QScrollBar* bar = area.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(turnWheel(*bar));
    EXPECT_GT(bar->value(), 0);

    area.activateWindow();
    spin->setFocus();
    if (!testing::processEventsUntil([&] { return spin->hasFocus(); }))
        GTEST_SKIP() << "no keyboard focus on this display";
    EXPECT_TRUE(turnWheel(*spin));
    EXPECT_NE(spin->value(), 5);
}

} // namespace
} // namespace velnote
