#pragma once

#include <QObject>
#include <QString>
#include <cstddef>
#include <string>
#include <vector>

class QTextDocument;

namespace velnote {

// Follows a text document through its change signals, reading only the characters each change
// adds, so that its whole text can be made on another thread: a snapshot taken on the main thread
// costs nothing of the whole text, and a snapshot's text is made anywhere. What a worker made from
// a snapshot becomes the base the next snapshots start from. The document's text is held twice
// meanwhile (its own and the base). Main thread only, but for the snapshot's own functions.
class DocumentTextMirror {
  public:
    // One change: `removed` characters at `position` replaced by `added`.
    struct Change {
        qsizetype position = 0;
        qsizetype removed = 0;
        QString added;
    };

    // The document's text at one moment, as the base and the changes since.
    struct Snapshot {
        QString base;
        std::vector<Change> changes;

        // The document's characters as they are stored (a block's end is U+2029).
        QString raw() const;
        // The text as QTextDocument::toPlainText gives it, in UTF-8.
        static std::string plainText(const QString& raw);
    };

    // Follows `document` from its current text (read once here) for as long as both live. It must
    // be laid out, as an editor's is: a document without a layout announces no changes.
    explicit DocumentTextMirror(QTextDocument& document);
    // As above, for a document whose characters as stored are `raw`, made on another thread.
    DocumentTextMirror(QTextDocument& document, QString raw);
    ~DocumentTextMirror();
    DocumentTextMirror(const DocumentTextMirror&) = delete;
    DocumentTextMirror& operator=(const DocumentTextMirror&) = delete;

    Snapshot snapshot() const { return {base_, changes_}; }
    // Whether the base is the document's text (no change since).
    bool isCurrent() const { return changes_.empty(); }
    // `raw` is the text a worker made from a snapshot that held the first `changeCount` changes:
    // the base from now on, followed by the changes made since that snapshot.
    void rebase(QString raw, std::size_t changeCount);

  private:
    void record(int position, int removed, int added);

    QTextDocument& document_;
    QMetaObject::Connection following_;
    QString base_;
    std::vector<Change> changes_;
};

} // namespace velnote
