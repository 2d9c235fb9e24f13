#pragma once

#include "ui/preview/DocumentTextMirror.h"
#include "ui/preview/core/SummaryPreviewState.h"

#include <QWidget>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class QButtonGroup;
class QComboBox;
class QLabel;
class QParallelAnimationGroup;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTextDocument;
class QTimer;
class QToolButton;

namespace velnote {

class MarkdownPreviewWebView;
class ResummarizePanel;
class RunConfigBar;
class SummaryMetadataSidebar;

// The content of one summary window: the toolbar (versions, read-only badge, Preview / Markdown
// tabs, re-summarize, reveal, saving indicator), the run configuration bar, the re-summarize
// panel, the content (rendered, source text or source editor) and the metadata sidebar. It shows
// a SummaryPreviewState and hands the user's actions to it. Main thread only.
class SummaryPreviewView : public QWidget {
  public:
    // Reveals a file in the file manager; empty = the desktop's file manager, asked on the shared pool.
    using Reveal = std::function<void(const std::filesystem::path&)>;
    // Opens another version's window.
    using OpenVersion = std::function<void(const SessionStatusSnapshot&, const SummaryVersion&)>;

    SummaryPreviewView(std::unique_ptr<SummaryPreviewState> state, OpenVersion openVersion,
                       Reveal reveal = {}, QWidget* parent = nullptr);
    ~SummaryPreviewView() override;

    SummaryPreviewState& state() { return *state_; }
    // Writes the edit typed so far now, as closing the window does; ready once it is written.
    std::future<void> saveEdits();

    // The parts, for tests.
    QComboBox* versionPicker() const { return versionPicker_; }
    QLabel* versionLabel() const { return versionLabel_; }
    QToolButton* openVersionButton() const { return openVersionButton_; }
    QLabel* readOnlyBadge() const { return readOnlyBadge_; }
    // Why the version shown could not be read; hidden when it was.
    QLabel* unreadableNotice() const { return unreadableNotice_; }
    QPushButton* previewTab() const { return previewTab_; }
    QPushButton* sourceTab() const { return sourceTab_; }
    QPushButton* resummarizeButton() const { return resummarizeButton_; }
    QToolButton* revealButton() const { return revealButton_; }
    QProgressBar* savingIndicator() const { return savingIndicator_; }
    RunConfigBar* runConfigBar() const { return runConfigBar_; }
    SummaryMetadataSidebar* sidebar() const { return sidebar_; }
    ResummarizePanel* resummarizePanel() const { return panel_; }
    QStackedWidget* content() const { return content_; }
    QPlainTextEdit* sourceEditor() const { return editor_; }
    QPlainTextEdit* sourceText() const { return readOnlyText_; }
    MarkdownPreviewWebView* webView() const { return webView_; }

  private:
    QWidget* buildToolbar();
    void buildPanelAnimation();
    void setPanelShown(bool shown);
    void refresh();
    void refreshVersions();
    void tintResummarizeButton();
    void refreshContent();
    void showSource(QPlainTextEdit* target, const std::string& text);
    void collectFill();
    void stopFilling();
    // `document` (none when the fill stopped short), whose characters as stored are `raw`, takes
    // the filled editor's place.
    void endFilling(std::unique_ptr<QTextDocument> document, QString raw);
    // What an editor holds, or will once its fill is done.
    std::string& heldText(QPlainTextEdit* target);
    // The editor's text to the state, when typed keys wait for it (before anything else reads it).
    void handOverEdit();
    // The editor's text made on the pool from the mirror; once collected it goes to the state if
    // keys wait for it and nothing changed meanwhile. One at a time.
    void startHandOver();
    void collectHandOver();

    std::unique_ptr<SummaryPreviewState> state_;
    OpenVersion openVersion_;
    Reveal reveal_;
    bool refreshing_ = false;
    // How long typing pauses before the editor's text goes to the state (and its save is planned).
    static constexpr int kEditPause = 300; // milliseconds
    QTimer* editPause_ = nullptr;
    bool editPending_ = false; // keys typed since the text last went to the state
    std::string editorText_;   // the editor's text as last handed to the state or shown
    std::unique_ptr<DocumentTextMirror> editorMirror_;
    // Where the pool's worker leaves the editor's text (as stored, and as UTF-8 plain text).
    struct HandOverSlot {
        std::mutex mutex;
        std::optional<std::pair<QString, std::string>> result;
    };
    std::shared_ptr<HandOverSlot> handOverSlot_; // the hand-over on its way, if any
    std::size_t handOverChanges_ = 0;            // the mirror's changes it holds
    bool handOverAgain_ = false;                 // typing paused again meanwhile
    QTimer* handOverPoll_ = nullptr;
    std::string readOnlyTextShown_; // the read-only text's
    // A long text is made into a document on the pool, laid out for its editor, and that document
    // then takes the editor's place: storing a few hundred thousand lines holds whichever thread
    // does it for seconds. The editor is read-only until it holds the whole text.
    struct FillSlot {
        std::mutex mutex;
        std::unique_ptr<QTextDocument> document; // of no thread, for the main thread to take
        QString raw;                             // its characters as stored
    };
    std::shared_ptr<FillSlot> fillSlot_;
    QTimer* fillPoll_ = nullptr;
    QPlainTextEdit* fillTarget_ = nullptr;

    QComboBox* versionPicker_ = nullptr;
    QLabel* versionLabel_ = nullptr;
    QToolButton* openVersionButton_ = nullptr;
    QLabel* readOnlyBadge_ = nullptr;
    QLabel* unreadableNotice_ = nullptr;
    QButtonGroup* tabs_ = nullptr;
    QPushButton* previewTab_ = nullptr;
    QPushButton* sourceTab_ = nullptr;
    QPushButton* resummarizeButton_ = nullptr;
    QToolButton* revealButton_ = nullptr;
    QProgressBar* savingIndicator_ = nullptr;
    QWidget* runConfigRow_ = nullptr;
    RunConfigBar* runConfigBar_ = nullptr;
    SummaryMetadataSidebar* sidebar_ = nullptr;
    QLabel* versionPickerLabel_ = nullptr;
    QWidget* panelRow_ = nullptr;
    ResummarizePanel* panel_ = nullptr;
    QParallelAnimationGroup* panelAnimation_ = nullptr;
    bool panelShown_ = false; // where the panel is, or is heading
    QStackedWidget* content_ = nullptr;
    QWidget* loadingPage_ = nullptr;
    QPlainTextEdit* readOnlyText_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    MarkdownPreviewWebView* webView_ = nullptr;
};

} // namespace velnote
