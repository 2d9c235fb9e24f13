#include "ui/preview/DocumentTextMirror.h"
#include "ui/shell/support/QtTestApp.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace velnote {
namespace {

void replaceRange(QTextDocument& document, int from, int to, const QString& text) {
    QTextCursor cursor(&document);
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    cursor.insertText(text);
}

// Each step changes the editor as a user or the window does; after each, the mirror's text is the
// editor's, whether made from the changes alone or from a base made part-way.
TEST(DocumentTextMirrorGuiTest, FollowsEveryKindOfChange) {
    testing::qtTestApp();
    QPlainTextEdit editor;
    editor.setPlainText(QStringLiteral("# Title\n\nfirst line\nsecond line"));
    DocumentTextMirror mirror(*editor.document());
    QTextDocument& document = *editor.document();
    const std::vector<std::function<void()>> steps = {
        [&] { replaceRange(document, 3, 3, QStringLiteral("x")); },                // a key inside
        [&] { replaceRange(document, 8, 12, {}); },                                // across a line end
        [&] { replaceRange(document, 5, 5, QStringLiteral("a\r\nb\nc\u2029d")); }, // pasted lines
        [&] { replaceRange(document, 0, 0, QStringLiteral("no\u00a0break ✓ 会議 😀")); },
        [&] { document.undo(); },
        [&] { document.redo(); },
        [&] { editor.selectAll(), editor.insertPlainText(QStringLiteral("all\nnew")); },
        [&] { editor.moveCursor(QTextCursor::End), editor.insertPlainText(QStringLiteral("\n")); },
        [&] { editor.setPlainText(QStringLiteral("replaced\nwhole")); },
        [&] { editor.clear(); },
        [&] { editor.setPlainText(QStringLiteral("from empty")); },
        [&] { replaceRange(document, 10, 10, QStringLiteral("\n\n")); },
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i]();
        const std::string expected = editor.toPlainText().toStdString();
        const DocumentTextMirror::Snapshot snapshot = mirror.snapshot();
        const QString raw = snapshot.raw();
        EXPECT_EQ(DocumentTextMirror::Snapshot::plainText(raw), expected) << "after step " << i;
        if (i % 3 == 1) // a worker's text becomes the base
            mirror.rebase(raw, snapshot.changes.size());
    }
}

// A base made from an older snapshot keeps the changes made after it.
TEST(DocumentTextMirrorGuiTest, ABaseFromAnOlderSnapshotKeepsLaterChanges) {
    testing::qtTestApp();
    QPlainTextEdit editor(QStringLiteral("abc"));
    QTextDocument& document = *editor.document();
    DocumentTextMirror mirror(document);
    replaceRange(document, 3, 3, QStringLiteral("d"));
    const DocumentTextMirror::Snapshot taken = mirror.snapshot();
    replaceRange(document, 0, 1, QStringLiteral("A"));
    mirror.rebase(taken.raw(), taken.changes.size());
    EXPECT_FALSE(mirror.isCurrent());
    EXPECT_EQ(DocumentTextMirror::Snapshot::plainText(mirror.snapshot().raw()), "Abcd");
    const DocumentTextMirror::Snapshot now = mirror.snapshot();
    mirror.rebase(now.raw(), now.changes.size());
    EXPECT_TRUE(mirror.isCurrent());
}

} // namespace
} // namespace velnote
