#include "ui/controls/PlainText.h"

#include <QTextDocument>

namespace velnote {

QString plainToolTip(const QString& text) {
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text);
}

} // namespace velnote
