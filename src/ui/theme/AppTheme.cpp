#include "ui/theme/AppTheme.h"

#include <algorithm>
#include <cmath>

namespace velnote {
namespace {

QColor white(double alpha) {
    return QColor::fromRgbF(1.0, 1.0, 1.0, static_cast<float>(alpha));
}
QColor black(double alpha) {
    return QColor::fromRgbF(0.0, 0.0, 0.0, static_cast<float>(alpha));
}
QColor grey(double white) {
    const auto v = static_cast<float>(white);
    return QColor::fromRgbF(v, v, v, 1.0f);
}

double linear(float channel) {
    return channel <= 0.04045f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& color) {
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

// What is drawn: whole channels, as style sheets and painters take them.
QColor eightBit(const QColor& color) {
    return QColor(color.red(), color.green(), color.blue());
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor shownOver(const QColor& color, const QColor& background) {
    const float alpha = color.alphaF();
    const auto mix = [alpha](float top, float bottom) { return top * alpha + bottom * (1.0f - alpha); };
    return eightBit(QColor::fromRgbF(mix(color.redF(), background.redF()),
                                     mix(color.greenF(), background.greenF()),
                                     mix(color.blueF(), background.blueF())));
}

QColor withContrast(const QColor& color, const QColor& background, double ratio) {
    if (contrastRatio(color, background) >= ratio)
        return color;
    const bool lighter = contrastRatio(Qt::white, background) > contrastRatio(Qt::black, background);
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    color.getHslF(&hue, &saturation, &lightness);
    const int start = static_cast<int>(std::lround(lightness * 255));
    const int step = lighter ? 1 : -1;
    for (int level = start + step; level >= 0 && level <= 255; level += step) {
        const QColor candidate =
            eightBit(QColor::fromHslF(hue, saturation, static_cast<float>(level) / 255.0f));
        if (contrastRatio(candidate, background) >= ratio)
            return candidate;
    }
    return lighter ? QColor(Qt::white) : QColor(Qt::black);
}

QColor AppTheme::statusText(const QColor& hue, const QPalette& palette, QPalette::ColorRole background) {
    const QColor behind = eightBit(palette.color(background));
    return withContrast(shownOver(hue, behind), behind, 4.5);
}

bool AppTheme::isLight(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    return window.alpha() > 0 && window.lightnessF() > 0.5;
}

QColor AppTheme::secondaryText(const QPalette& palette) {
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.62f);
    return color;
}

QColor AdaptiveColor::resolve(const QPalette& palette) const {
    return AppTheme::isLight(palette) ? light : dark;
}

QColor AppTheme::systemRed() {
    return {255, 59, 48};
}
QColor AppTheme::systemOrange() {
    return {255, 149, 0};
}
QColor AppTheme::systemBlue() {
    return {0, 122, 255};
}
QColor AppTheme::systemGreen() {
    return {52, 199, 89};
}
QColor AppTheme::noticeRed() {
    return {0xdc, 0x26, 0x26};
}
QColor AppTheme::destructiveRed() {
    return {0xd9, 0x30, 0x25};
}
QColor AppTheme::accentBlue() {
    return {0x25, 0x63, 0xeb};
}
QColor AppTheme::doneGreen() {
    return {40, 167, 69};
}

AdaptiveColor AppTheme::solidContentBackground() {
    return {white(1.0), grey(0.14)};
}
AdaptiveColor AppTheme::solidControlBackground() {
    return {white(1.0), grey(0.10)};
}
AdaptiveColor AppTheme::hudCardBackground() {
    return {white(0.78), black(0.42)};
}
AdaptiveColor AppTheme::hudCardBorder() {
    return {black(0.20), white(0.22)};
}
AdaptiveColor AppTheme::cardBackground() {
    return {white(0.70), black(0.35)};
}
AdaptiveColor AppTheme::sectionHeaderBackground() {
    return {black(0.06), white(0.12)};
}
AdaptiveColor AppTheme::controlBackground() {
    return {white(0.88), black(0.50)};
}
AdaptiveColor AppTheme::cardBorder() {
    return {black(0.15), white(0.18)};
}
AdaptiveColor AppTheme::controlBorder() {
    return {black(0.24), white(0.26)};
}
AdaptiveColor AppTheme::separator() {
    return {black(0.12), white(0.14)};
}

} // namespace velnote
