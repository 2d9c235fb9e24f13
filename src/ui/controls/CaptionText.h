#pragma once

#include <QLabel>
#include <string>

namespace velnote {

// The small texts under controls: a note in the secondary text colour, a warning in orange, an
// error in red, made to read on the window colour, all in the caption font (a size below the
// widget's own). The colour follows the palette while the widget lives.
enum class CaptionTone { note, warning, error };

void applyCaptionStyle(QWidget& widget, CaptionTone tone = CaptionTone::note);
QLabel* makeCaption(const std::string& text, CaptionTone tone = CaptionTone::note, QWidget* parent = nullptr);

} // namespace velnote
