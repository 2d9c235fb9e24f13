#include "ui/controls/CaptionText.h"
#include "ui/shell/support/DarkPalette.h"
#include "ui/shell/support/QtTestApp.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace velnote {
namespace {

// Sets the application's palette as a desktop theme switch does, and puts it back at the end.
class AppPalette {
  public:
    AppPalette() : saved_(QApplication::palette()) {}
    const QPalette& light() const { return saved_; }
    ~AppPalette() { QApplication::setPalette(saved_); }
    void set(const QPalette& palette) { testing::switchApplicationPalette(palette); }

  private:
    QPalette saved_;
};

QColor shown(const QLabel& label) {
    return label.palette().color(QPalette::WindowText);
}

double contrastOnWindow(const QLabel& label) {
    return testing::contrastRatio(shown(label), label.palette().color(QPalette::Window));
}

TEST(CaptionTextGuiTest, WarningsAndErrorsReadOnADarkWindowAndFollowASwitchOfTheme) {
    testing::qtTestApp();
    AppPalette app;
    for (const CaptionTone tone : {CaptionTone::warning, CaptionTone::error}) {
        SCOPED_TRACE(static_cast<int>(tone));
        app.set(testing::darkPalette());
        std::unique_ptr<QLabel> builtDark(makeCaption("Could not read the key", tone));
        builtDark->show();
        EXPECT_GE(contrastOnWindow(*builtDark), 4.5);

        app.set(app.light());
        std::unique_ptr<QLabel> caption(makeCaption("Could not read the key", tone));
        caption->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(caption.get()));
        const QColor onLight = shown(*caption);
        EXPECT_GE(contrastOnWindow(*caption), 4.5);

        app.set(testing::darkPalette());
        EXPECT_NE(shown(*caption), onLight);
        EXPECT_EQ(shown(*caption), shown(*builtDark)) << "as if it had been built on the dark theme";
        EXPECT_GE(contrastOnWindow(*caption), 4.5);

        app.set(app.light());
        EXPECT_EQ(shown(*caption), onLight);
    }
}

TEST(CaptionTextGuiTest, ANoteTakesThePlaceholderColourOfThePaletteInForce) {
    testing::qtTestApp();
    AppPalette app;
    app.set(app.light());
    std::unique_ptr<QLabel> note(makeCaption("Used for this session only"));
    note->show();
    EXPECT_EQ(shown(*note), app.light().color(QPalette::PlaceholderText));
    app.set(testing::darkPalette());
    EXPECT_EQ(shown(*note), testing::darkPalette().color(QPalette::PlaceholderText));
}

} // namespace
} // namespace velnote
