#include "ui/controls/LineLimitedLabel.h"

#include "ui/controls/PlainText.h"

#include <QEvent>
#include <QStringList>
#include <QTextDocument>
#include <QTextLayout>

namespace velnote {

QString fittedToLines(const QString& text, const QFont& font, int width, int lines) {
    if (width <= 0 || lines <= 0)
        return text;
    QString laidOut = text;
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList kept;
    int restStart = -1;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (kept.size() == lines - 1) {
            if (line.textStart() + line.textLength() < laidOut.size())
                restStart = line.textStart();
            break;
        }
        kept << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (restStart < 0)
        return text;
    QString rest = laidOut.mid(restStart);
    rest.replace(QChar::LineSeparator, QLatin1Char(' '));
    kept << QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width);
    return kept.join(QLatin1Char('\n'));
}

LineLimitedLabel::LineLimitedLabel(int lines, QWidget* parent) : QLabel(parent), lines_(lines) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setMaximumHeight(fontMetrics().lineSpacing() * lines_ + 2);
}

void LineLimitedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip(plainToolTip(text));
    fit();
}

void LineLimitedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void LineLimitedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        setMaximumHeight(fontMetrics().lineSpacing() * lines_ + 2);
        fit();
    }
}

void LineLimitedLabel::fit() {
    const QString shown = fittedToLines(full_, font(), contentsRect().width(), lines_);
    if (shown != text())
        setText(shown);
}

} // namespace velnote
