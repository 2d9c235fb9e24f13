#include "ui/controls/CaptionText.h"

#include "ui/controls/PaletteFollow.h"
#include "ui/theme/AppTheme.h"

#include <QPalette>
#include <algorithm>

namespace velnote {
namespace {

QColor captionColor(CaptionTone tone, const QPalette& palette) {
    switch (tone) {
    case CaptionTone::warning:
        return AppTheme::statusText(AppTheme::systemOrange(), palette);
    case CaptionTone::error:
        return AppTheme::statusText(AppTheme::systemRed(), palette);
    case CaptionTone::note:
        break;
    }
    return palette.color(QPalette::PlaceholderText);
}

} // namespace

void applyCaptionStyle(QWidget& widget, CaptionTone tone) {
    QFont font = widget.font();
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(std::max(7.0, font.pointSizeF() - 2.0));
    } else if (font.pixelSize() > 0) {
        font.setPixelSize(std::max(9, font.pixelSize() - 2));
    }
    widget.setFont(font);
    // A colour its owner gives the widget later stands: the tone follows only while it is drawn.
    followPalette(widget, [&widget, tone, set = QColor()]() mutable {
        QPalette palette = widget.palette();
        if (set.isValid() && palette.color(QPalette::WindowText) != set)
            return;
        set = captionColor(tone, palette);
        palette.setColor(QPalette::WindowText, set);
        widget.setPalette(palette);
    });
}

QLabel* makeCaption(const std::string& text, CaptionTone tone, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    applyCaptionStyle(*label, tone);
    return label;
}

} // namespace velnote
