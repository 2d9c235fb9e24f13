#pragma once

#include <QLabel>

namespace velnote {

// `text` as `lines` lines of `width` show it, wrapped at words as a label wraps them: the lines it
// fills, the last one ending in an ellipsis when more is left.
QString fittedToLines(const QString& text, const QFont& font, int width, int lines);

// A word-wrapped plain-text label of at most `lines` lines, aligned to the top: a longer text ends
// in an ellipsis on its last line, refitted when the label's width changes; the whole text is its
// tooltip. A label merely cut at its height would show halves of its middle lines instead.
class LineLimitedLabel : public QLabel {
  public:
    explicit LineLimitedLabel(int lines, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    // Whether the ellipsis stands for part of the text.
    bool cutsText() const { return text() != full_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void fit();

    int lines_;
    QString full_;
};

} // namespace velnote
