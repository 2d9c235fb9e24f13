#include "ui/controls/CaptionText.h"
#include "ui/shell/support/QtTestApp.h"
#include "ui/theme/AppTheme.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace velnote {
namespace {

QPalette themePalette(const QColor& window, const QColor& text, const QColor& placeholder) {
    QPalette palette(text, window);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::PlaceholderText, placeholder);
    return palette;
}

const QPalette kLight = themePalette(QColor(239, 239, 239), Qt::black, QColor(90, 90, 90));
const QPalette kDark = themePalette(QColor(30, 30, 30), Qt::white, QColor(170, 170, 170));

// Sets the application's palette as a desktop theme switch does, and puts it back at the end.
class AppPalette {
  public:
    AppPalette() : saved_(QApplication::palette()) {}
    ~AppPalette() { QApplication::setPalette(saved_); }
    void set(const QPalette& palette) {
        QApplication::setPalette(palette);
        QCoreApplication::processEvents();
    }

  private:
    QPalette saved_;
};

QColor shown(const QLabel& label) {
    return label.palette().color(QPalette::WindowText);
}

double contrastOnWindow(const QLabel& label) {
    return contrastRatio(shown(label), label.palette().color(QPalette::Window));
}

TEST(CaptionTextGuiTest, WarningsAndErrorsReadOnADarkWindowAndFollowASwitchOfTheme) {
    testing::qtTestApp();
    AppPalette app;
    for (const CaptionTone tone : {CaptionTone::warning, CaptionTone::error}) {
        SCOPED_TRACE(static_cast<int>(tone));
        app.set(kDark);
        std::unique_ptr<QLabel> builtDark(makeCaption("Could not read the key", tone));
        builtDark->show();
        EXPECT_GE(contrastOnWindow(*builtDark), 4.5);

        app.set(kLight);
        std::unique_ptr<QLabel> caption(makeCaption("Could not read the key", tone));
        caption->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(caption.get()));
        const QColor onLight = shown(*caption);
        EXPECT_GE(contrastOnWindow(*caption), 4.5);

        app.set(kDark);
        EXPECT_NE(shown(*caption), onLight);
        EXPECT_EQ(shown(*caption), shown(*builtDark)) << "as if it had been built on the dark theme";
        EXPECT_GE(contrastOnWindow(*caption), 4.5);

        app.set(kLight);
        EXPECT_EQ(shown(*caption), onLight);
    }
}

TEST(CaptionTextGuiTest, ANoteTakesThePlaceholderColourOfThePaletteInForce) {
    testing::qtTestApp();
    AppPalette app;
    app.set(kLight);
    std::unique_ptr<QLabel> note(makeCaption("Used for this session only"));
    note->show();
    EXPECT_EQ(shown(*note), kLight.color(QPalette::PlaceholderText));
    app.set(kDark);
    EXPECT_EQ(shown(*note), kDark.color(QPalette::PlaceholderText));
}

} // namespace
} // namespace velnote
