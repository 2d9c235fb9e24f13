#include "ui/theme/AppTheme.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {

struct Named {
    const char* name;
    AdaptiveColor (*color)();
    bool opaque;
};

const Named kColors[] = {
    {"solidContentBackground", AppTheme::solidContentBackground, true},
    {"solidControlBackground", AppTheme::solidControlBackground, true},
    {"hudCardBackground", AppTheme::hudCardBackground, false},
    {"hudCardBorder", AppTheme::hudCardBorder, false},
    {"cardBackground", AppTheme::cardBackground, false},
    {"sectionHeaderBackground", AppTheme::sectionHeaderBackground, false},
    {"controlBackground", AppTheme::controlBackground, false},
    {"cardBorder", AppTheme::cardBorder, false},
    {"controlBorder", AppTheme::controlBorder, false},
    {"separator", AppTheme::separator, false},
};

QPalette paletteWithWindow(const QColor& window) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    return palette;
}

TEST(AppThemeTest, EachColourFollowsTheLightnessOfThePalette) {
    const QPalette light = paletteWithWindow(QColor(236, 236, 236));
    const QPalette highContrastLight = paletteWithWindow(Qt::white);
    const QPalette dark = paletteWithWindow(QColor(40, 40, 40));
    const QPalette highContrastDark = paletteWithWindow(Qt::black);
    const QPalette neither = paletteWithWindow(Qt::transparent);
    for (const Named& n : kColors) {
        const AdaptiveColor c = n.color();
        EXPECT_EQ(c.resolve(light), c.light) << n.name;
        EXPECT_EQ(c.resolve(highContrastLight), c.light) << n.name;
        EXPECT_EQ(c.resolve(dark), c.dark) << n.name;
        EXPECT_EQ(c.resolve(highContrastDark), c.dark) << n.name;
        EXPECT_EQ(c.resolve(neither), c.dark) << n.name;
        // Only the two solid backgrounds are opaque, in both appearances.
        EXPECT_EQ(c.light.alpha() == 255, n.opaque) << n.name;
        EXPECT_EQ(c.dark.alpha() == 255, n.opaque) << n.name;
    }
}

TEST(AppThemeTest, TheValuesAreTheDesignedGreysAndAlphas) {
    EXPECT_NEAR(AppTheme::solidContentBackground().dark.redF(), 0.14, 0.003);
    EXPECT_NEAR(AppTheme::solidControlBackground().dark.greenF(), 0.10, 0.003);
    EXPECT_EQ(AppTheme::hudCardBackground().light.rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(AppTheme::hudCardBackground().light.alphaF(), 0.78, 0.003);
    EXPECT_EQ(AppTheme::hudCardBackground().dark.rgb(), QColor(Qt::black).rgb());
    EXPECT_NEAR(AppTheme::hudCardBackground().dark.alphaF(), 0.42, 0.003);
    EXPECT_NEAR(AppTheme::controlBorder().light.alphaF(), 0.24, 0.003);
    EXPECT_NEAR(AppTheme::separator().dark.alphaF(), 0.14, 0.003);
}

// The status hues the windows draw text in, on the window colours of common light and dark themes.
const QColor kHues[] = {AppTheme::systemRed(),    AppTheme::noticeRed(),  AppTheme::destructiveRed(),
                        AppTheme::systemOrange(), AppTheme::systemBlue(), AppTheme::accentBlue(),
                        AppTheme::systemGreen(),  AppTheme::doneGreen()};
const QColor kWindows[] = {Qt::white,          QColor(239, 239, 239), QColor(246, 245, 244),
                           QColor(53, 53, 53), QColor(49, 54, 59),    QColor(30, 30, 30),
                           Qt::black,          QColor(119, 119, 119)};

TEST(AppThemeTest, StatusTextsReachTheContrastAndKeepTheirHue) {
    for (const QColor& window : kWindows) {
        for (const QColor& hue : kHues) {
            SCOPED_TRACE(hue.name().toStdString() + " on " + window.name().toStdString());
            const QColor text = AppTheme::statusText(hue, paletteWithWindow(window));
            EXPECT_GE(contrastRatio(text, window), 4.5);
            EXPECT_EQ(text.alpha(), 255);
            EXPECT_NEAR(text.hslHueF(), hue.hslHueF(), 0.02);
            if (contrastRatio(hue, window) >= 4.5) {
                EXPECT_EQ(text, hue) << "a colour that reads well already is left alone";
            } else {
                EXPECT_LT(contrastRatio(text, window), 4.75) << "moved no further than it needs";
            }
        }
    }
}

TEST(AppThemeTest, TheContrastRatioIsTheOneOfRelativeLuminance) {
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::white), 1.0, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(contrastRatio(Qt::white, QColor(0x77, 0x77, 0x77)), 4.48, 0.01);
}

TEST(AppThemeTest, ATranslucentHueIsJudgedAsItShowsOverTheWindow) {
    QColor faded(52, 199, 89);
    faded.setAlphaF(0.5f);
    const QColor shown = shownOver(faded, Qt::white);
    EXPECT_EQ(shown.alpha(), 255);
    EXPECT_NEAR(shown.red(), 154, 1);
    EXPECT_NEAR(shown.green(), 227, 1);
    EXPECT_NEAR(shown.blue(), 172, 1);
    const QColor text = AppTheme::statusText(faded, paletteWithWindow(Qt::white));
    EXPECT_GE(contrastRatio(text, Qt::white), 4.5);
}

TEST(AppThemeTest, WhereNoLightnessReachesTheRatioTheSidesEndIsTaken) {
    EXPECT_EQ(withContrast(Qt::white, QColor(119, 119, 119), 7.0), QColor(Qt::black));
    EXPECT_EQ(withContrast(QColor(20, 20, 20), QColor(119, 119, 119), 7.0), QColor(Qt::black));
}

} // namespace
} // namespace velnote
