#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <map>

namespace velnote::testing {

// A dark desktop palette as a dark Qt or GTK theme gives it: light text on dark grey, the shades
// (light, mid, dark) derived from the button colour as the toolkit derives them.
inline QPalette darkPalette() {
    QPalette palette(QColor(0x31, 0x36, 0x3b));
    const QColor text(0xef, 0xf0, 0xf1);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Base, QColor(0x23, 0x26, 0x29));
    palette.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2e, 0x32));
    palette.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    palette.setColor(QPalette::HighlightedText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0xa1, 0xa9, 0xb1));
    palette.setColor(QPalette::ToolTipBase, QColor(0x31, 0x36, 0x3b));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Link, QColor(0x1d, 0x99, 0xf3));
    return palette;
}

// Sets the application's palette as a switch of the desktop's theme does, and lets the widgets take
// it: the application posts it to them, and the colours worked out from it follow on the next turn.
inline void switchApplicationPalette(const QPalette& palette) {
    QApplication::setPalette(palette);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}

// The WCAG contrast ratio of two opaque colours: 1 (the same) to 21 (black on white).
inline double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour most of `widget`'s area has as `root` draws it: its background.
inline QColor drawnBackground(QWidget& root, const QWidget& widget) {
    const QImage shot = root.grab(QRect(widget.mapTo(&root, QPoint(0, 0)), widget.size())).toImage();
    std::map<QRgb, int> counts;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            ++counts[shot.pixel(x, y)];
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return QColor::fromRgb(most->first);
}

// The contrast of `label`'s text colour shown over its drawn background. The colour, not the
// glyphs' pixels: a thin symbol's anti-aliased strokes reach the colour nowhere.
inline double drawnContrast(QWidget& root, const QLabel& label) {
    const QColor background = drawnBackground(root, label);
    const QColor ink = label.palette().color(label.foregroundRole());
    const float alpha = ink.alphaF();
    const auto mix = [alpha](float top, float bottom) { return top * alpha + bottom * (1.0f - alpha); };
    const QColor shown =
        QColor::fromRgbF(mix(ink.redF(), background.redF()), mix(ink.greenF(), background.greenF()),
                         mix(ink.blueF(), background.blueF()));
    return contrastRatio(shown, background);
}

// The texts of `root`'s shown labels whose colour falls short of 4.5:1 on what `root` draws behind them;
// those in windows of their own (a sheet) are left to theirs.
inline QStringList faintLabels(QWidget& root) {
    QStringList faint;
    for (const QLabel* label : root.findChildren<QLabel*>())
        if (!label->text().isEmpty() && label->window() == root.window() && label->isVisibleTo(&root) &&
            drawnContrast(root, *label) < 4.5)
            faint << label->text();
    return faint;
}

} // namespace velnote::testing
