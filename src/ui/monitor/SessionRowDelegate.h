#pragma once

#include "ui/monitor/SessionListModel.h"

#include <QIcon>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>
#include <vector>

class QAbstractItemView;

namespace velnote {

// What a press on a drawn row hits.
enum class RowPart { none, view, viewMenu, retry, stop, remove, close, open, del, reveal, expand };

// Draws the rows of the session list (section headers and collapsed sessions) and answers presses
// on their controls; an expanded session gets an editor widget (a SessionRowWidget) over its row,
// so only the rows the user opened have widgets. Main thread.
class SessionRowDelegate final : public QStyledItemDelegate {
  public:
    struct Control {
        RowPart part = RowPart::none;
        QRect rect;
        QString text;
        QColor color; // invalid: the palette's text colour
        bool enabled = true;
    };
    // Where each piece of a collapsed session row goes.
    struct Geometry {
        QRect badge;
        QRect name;
        QRect subtitle;
        QRect steps;
        std::vector<Control> controls;
    };

    using Press = std::function<void(int row, RowPart part, QPoint globalPosition)>;
    using MakeEditor = std::function<QWidget*(QWidget* parent, int row)>;

    SessionRowDelegate(SessionListModel& model, QAbstractItemView& view, Press press, MakeEditor makeEditor);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    Geometry geometry(const QRect& rect, const QFont& font, const SessionRowModel& row) const;
    // The subtitle as drawn in a row of that rectangle.
    QString shownSubtitle(const QRect& rect, const QFont& font, const SessionRowModel& row) const;
    // The row's height changed (its editor grew or went away).
    void announceSizeChange(const QModelIndex& index) { emit sizeHintChanged(index); }

  private:
    void paintHeader(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintFocus(QPainter& painter, const QStyleOptionViewItem& option) const;
    void paintSession(QPainter& painter, const QStyleOptionViewItem& option,
                      const SessionRowModel& row) const;
    RowPart partAt(const QStyleOptionViewItem& option, const QModelIndex& index, QPoint position) const;

    SessionListModel& model_;
    QAbstractItemView& view_;
    Press press_;
    MakeEditor makeEditor_;
    // The heights of a header and a collapsed row for the font they were measured with: the list
    // asks every row's size after a change of thousands of rows, and measuring fonts dominated it.
    struct Heights {
        QFont font;
        int header = 0;
        int collapsed = 0;
        int name = 0;     // one line of the session's name
        int subtitle = 0; // one line of the subtitle
    };
    mutable std::optional<Heights> heights_;
    mutable QIcon folderIcon_;
    mutable const QStyle* folderIconStyle_ = nullptr;
    const Heights& heightsFor(const QFont& font) const;
};

} // namespace velnote
