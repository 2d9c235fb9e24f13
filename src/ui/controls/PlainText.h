#pragma once

#include <QString>

namespace velnote {

// A tooltip of text from outside (a session's files, a recognised line, a model's answer) that
// shows it as typed. A tip, like a label not set to plain text, renders text that looks like markup
// as rich text, and Qt then reads a file such markup names ("<img src=...>") whole, on the
// interface thread. Empty for an empty text, which shows no tip.
QString plainToolTip(const QString& text);

} // namespace velnote
