#include "ui/preview/DocumentTextMirror.h"

#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <utility>

namespace velnote {

DocumentTextMirror::DocumentTextMirror(QTextDocument& document)
    : DocumentTextMirror(document, document.toRawText()) {}

DocumentTextMirror::DocumentTextMirror(QTextDocument& document, QString raw)
    : document_(document), base_(std::move(raw)) {
    following_ =
        QObject::connect(&document, &QTextDocument::contentsChange, &document,
                         [this](int position, int removed, int added) { record(position, removed, added); });
}

DocumentTextMirror::~DocumentTextMirror() {
    QObject::disconnect(following_);
}

// A change that replaces the whole text (setPlainText, clear) counts the document's last block
// end among its characters, which its text does not hold: what is read stops at the text's end.
void DocumentTextMirror::record(int position, int removed, int added) {
    const int end = std::min(position + added, document_.characterCount() - 1);
    QString text;
    if (end > position) {
        QTextCursor cursor(&document_);
        cursor.setPosition(position);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        text = cursor.selectedText();
    }
    changes_.push_back({position, removed, std::move(text)});
}

void DocumentTextMirror::rebase(QString raw, std::size_t changeCount) {
    base_ = std::move(raw);
    changes_.erase(changes_.begin(),
                   changes_.begin() + static_cast<std::ptrdiff_t>(std::min(changeCount, changes_.size())));
}

QString DocumentTextMirror::Snapshot::raw() const {
    QString text = base;
    for (const Change& change : changes) {
        const qsizetype position = std::clamp<qsizetype>(change.position, 0, text.size());
        text.replace(position, std::min(change.removed, text.size() - position), change.added);
    }
    return text;
}

// As toPlainText: block and line ends become "\n", a no-break space a space, one for one.
std::string DocumentTextMirror::Snapshot::plainText(const QString& raw) {
    QString text = raw;
    for (QChar& c : text) {
        switch (c.unicode()) {
        case 0xfdd0: // a frame's start or end
        case 0xfdd1:
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
            c = u'\n';
            break;
        case QChar::Nbsp:
            c = u' ';
            break;
        default:
            break;
        }
    }
    return text.toStdString();
}

} // namespace velnote
