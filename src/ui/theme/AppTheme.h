#pragma once

#include <QColor>
#include <QPalette>

namespace velnote {

// The shared colours of the application's windows (backgrounds, cards, borders, separators). Each
// has a light and a dark value; the palette the widget draws with decides which applies.
struct AdaptiveColor {
    QColor light;
    QColor dark;

    // Light when the palette's window colour is light, dark otherwise (also for a palette that
    // tells neither, such as a fully transparent window colour).
    QColor resolve(const QPalette& palette) const;
};

// Ten static colours and the status hues; each call builds the value anew, nothing is cached. Main
// thread, like the widgets that draw with them.
struct AppTheme {
    static AdaptiveColor solidContentBackground();
    static AdaptiveColor solidControlBackground();
    static AdaptiveColor hudCardBackground();
    static AdaptiveColor hudCardBorder();
    static AdaptiveColor cardBackground();
    static AdaptiveColor sectionHeaderBackground();
    static AdaptiveColor controlBackground();
    static AdaptiveColor cardBorder();
    static AdaptiveColor controlBorder();
    static AdaptiveColor separator();

    // The hues of status texts and marks, as statusText takes them: the system's red (errors, the
    // recording, stop), orange (warnings, muted), blue (running, a set region) and green (on,
    // granted); the red of notices of bad or unreadable values, of destructive actions, the
    // summary window's accent blue and the session list's green of a finished step.
    static QColor systemRed();
    static QColor systemOrange();
    static QColor systemBlue();
    static QColor systemGreen();
    static QColor noticeRed();
    static QColor destructiveRed();
    static QColor accentBlue();
    static QColor doneGreen();

    // Secondary text (names beside values, hints): the palette's text colour at 62 %, so it stays
    // readable on a light and a dark theme alike.
    static QColor secondaryText(const QPalette& palette);

    // A status text (a state, a warning, an error) in `hue` on `palette`'s `background` role: the
    // hue as it is when it reaches a 4.5:1 contrast there, else made lighter or darker, hue and
    // saturation kept, until it does. A translucent hue is taken as it shows over the background.
    static QColor statusText(const QColor& hue, const QPalette& palette,
                             QPalette::ColorRole background = QPalette::Window);

    // Whether `palette` is a light appearance: its window colour is opaque and lighter than mid-grey.
    static bool isLight(const QPalette& palette);
};

// The contrast ratio of two opaque colours by their relative luminance: 1 (equal) to 21 (black and
// white).
double contrastRatio(const QColor& a, const QColor& b);

// `color` over opaque `background` as the eye sees it: `color` opaque, or blended by its alpha.
QColor shownOver(const QColor& color, const QColor& background);

// `color` (opaque) with only its lightness moved, by the least step that reaches `ratio` against
// `background`, towards white or black, whichever side offers more contrast; unchanged when it
// reaches `ratio` already. Black or white when the side's end falls short.
QColor withContrast(const QColor& color, const QColor& background, double ratio);

} // namespace velnote
