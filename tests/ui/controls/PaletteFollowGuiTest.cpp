#include "ui/controls/PaletteFollow.h"
#include "ui/shell/support/DarkPalette.h"
#include "ui/shell/support/QtTestApp.h"

#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace velnote {
namespace {

// A form builds its fields before it puts them in a window. A switch of the theme that reaches only
// the windows (a desktop whose theme gives no palettes per kind of widget) left such a field's
// style sheet as it was made: the follower watched the window the field was when it was made, the
// field itself.
TEST(PaletteFollowGuiTest, AStyleSheetFollowsTheWindowItsWidgetWasPutInLater) {
    testing::qtTestApp();
    const QPalette light = QApplication::palette();
    QApplication::setPalette(light); // a later switch reaches only the windows
    auto* label = new QLabel(QStringLiteral("Notes"));
    followStyleSheet(*label, [](const QPalette& palette) {
        return QStringLiteral("color: %1;").arg(palette.color(QPalette::WindowText).name());
    });
    auto* box = new QWidget;
    (new QVBoxLayout(box))->addWidget(label);
    QWidget window;
    (new QVBoxLayout(&window))->addWidget(box);
    window.show();
    const auto ink = [&] { return label->palette().color(QPalette::WindowText).name().toStdString(); };
    for (const QPalette& palette : {testing::darkPalette(), light}) {
        testing::switchApplicationPalette(palette);
        EXPECT_EQ(ink(), palette.color(QPalette::WindowText).name().toStdString());
    }
    QApplication::setPalette(light);
}

} // namespace
} // namespace velnote
