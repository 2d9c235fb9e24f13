#include "ui/preview/SummaryPreviewView.h"

#include "platform/concurrency/ThreadPool.h"
#include "platform/notifications/FileManagerReveal.h"
#include "session/l10n/L10n.h"
#include "ui/controls/PaletteFollow.h"
#include "ui/preview/ResummarizePanel.h"
#include "ui/preview/SummaryPreviewParts.h"
#include "ui/preview/markdown/MarkdownPreviewWebView.h"
#include "ui/theme/AppTheme.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace velnote {
namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Texts longer than this are made into their editor's document on the pool.
constexpr std::size_t kMadeOnThePool = 256 * 1024;

// A document that holds `text` as an editor with `font` and `option` shows it, then left without a
// thread for the main thread to take.
std::unique_ptr<QTextDocument> plainDocument(const std::string& text, const QFont& font,
                                             const QTextOption& option) {
    auto document = std::make_unique<QTextDocument>();
    document->setDefaultFont(font);
    document->setDefaultTextOption(option);
    document->setPlainText(QString::fromStdString(text));
    document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
    // Each line's layout object, which the editor would otherwise make for every line when it
    // takes the document.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        block.layout();
    document->moveToThread(nullptr);
    return document;
}

// A document let go of on the pool: freeing a long one's blocks takes a while too.
void discardOnThePool(QTextDocument* document) {
    document->setParent(nullptr);
    document->moveToThread(nullptr);
    platform::ThreadPool::shared()
        .executor(platform::Priority::background)
        .post([document = std::shared_ptr<QTextDocument>(document)] {});
}

QWidget* withDivider(QWidget* row, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(row);
    column->addWidget(makeDivider(Qt::Horizontal, box));
    return box;
}

// A busy indicator over the loading text, centred in the content area.
QWidget* buildLoadingPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* busy = new QProgressBar(page);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(120, 6);
    column->addWidget(busy, 0, Qt::AlignHCenter);
    auto* text = new QLabel(qs(L10n::localized("L10n.Common.loading", "Loading...")), page);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch(1);
    return page;
}

} // namespace

SummaryPreviewView::SummaryPreviewView(std::unique_ptr<SummaryPreviewState> state, OpenVersion openVersion,
                                       Reveal reveal, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), openVersion_(std::move(openVersion)),
      reveal_(std::move(reveal)) {
    setMinimumSize(860, 520);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(withDivider(buildToolbar(), this));

    unreadableNotice_ = new QLabel(this);
    unreadableNotice_->setObjectName(QStringLiteral("unreadableNotice"));
    unreadableNotice_->setTextFormat(Qt::PlainText);
    unreadableNotice_->setWordWrap(true);
    unreadableNotice_->setContentsMargins(14, 6, 14, 6);
    followStatusColour(*unreadableNotice_, AppTheme::noticeRed());
    unreadableNotice_->hide();
    column->addWidget(unreadableNotice_);

    runConfigBar_ = new RunConfigBar(this);
    runConfigRow_ = withDivider(runConfigBar_, this);
    column->addWidget(runConfigRow_);

    panel_ = new ResummarizePanel(*state_, this);
    followBackground(*panel_, AppTheme::cardBackground());
    panelRow_ = withDivider(panel_, this);
    panelRow_->hide();
    column->addWidget(panelRow_);
    buildPanelAnimation();

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    content_ = new QStackedWidget(this);
    followBackground(*content_, AppTheme::solidContentBackground());
    loadingPage_ = buildLoadingPage(content_);
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    readOnlyText_ = new QPlainTextEdit(content_);
    readOnlyText_->setAccessibleName(qs(L10n::localized("L10n.Summary.tabMarkdown", "Markdown")));
    readOnlyText_->setReadOnly(true);
    readOnlyText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    readOnlyText_->setFont(mono);
    editor_ = new QPlainTextEdit(content_);
    editor_->setAccessibleName(qs(L10n::localized("L10n.Summary.tabMarkdown", "Markdown")));
    editor_->setFont(mono);
    editor_->setTabChangesFocus(true); // taken as text, Tab would keep the keyboard in the editor
    // A key costs nothing of the whole text: the text is made on the pool once typing pauses (a
    // summary can be megabytes, whose conversion would freeze the window).
    editorMirror_ = std::make_unique<DocumentTextMirror>(*editor_->document());
    editPause_ = new QTimer(this);
    editPause_->setSingleShot(true);
    editPause_->setInterval(kEditPause);
    connect(editPause_, &QTimer::timeout, this, &SummaryPreviewView::startHandOver);
    handOverPoll_ = new QTimer(this);
    handOverPoll_->setInterval(5);
    connect(handOverPoll_, &QTimer::timeout, this, &SummaryPreviewView::collectHandOver);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (!refreshing_ && fillTarget_ == nullptr) {
            editPending_ = true;
            savingIndicator_->setVisible(true);
            editPause_->start();
        }
    });
    fillPoll_ = new QTimer(this);
    fillPoll_->setInterval(5);
    connect(fillPoll_, &QTimer::timeout, this, &SummaryPreviewView::collectFill);
    content_->addWidget(loadingPage_);
    content_->addWidget(readOnlyText_);
    content_->addWidget(editor_);
    body->addWidget(content_, 1);
    body->addWidget(makeDivider(Qt::Vertical, this));

    auto* sidebarScroll = new QScrollArea(this);
    sidebarScroll->setFixedWidth(230);
    sidebarScroll->setWidgetResizable(true);
    sidebarScroll->setFrameShape(QFrame::NoFrame);
    sidebarScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    sidebar_ = new SummaryMetadataSidebar(state_->snapshot(), sidebarScroll);
    sidebarScroll->setWidget(sidebar_);
    followBackground(*sidebarScroll, AppTheme::cardBackground());
    body->addWidget(sidebarScroll);
    column->addLayout(body, 1);

    state_->setOnChange([this] { refresh(); });
    refresh();
    state_->start();
}

SummaryPreviewView::~SummaryPreviewView() {
    state_->setOnChange({});
    saveEdits();
}

std::future<void> SummaryPreviewView::saveEdits() {
    handOverEdit(); // the keys typed last are saved with the rest
    return state_->disappear();
}

// At once, on the main thread: whatever is on its way on the pool is out of date.
void SummaryPreviewView::handOverEdit() {
    if (!editPending_)
        return;
    editPause_->stop();
    editPending_ = false;
    handOverSlot_.reset();
    handOverPoll_->stop();
    handOverAgain_ = false;
    const DocumentTextMirror::Snapshot snapshot = editorMirror_->snapshot();
    QString raw = snapshot.raw();
    editorText_ = DocumentTextMirror::Snapshot::plainText(raw);
    editorMirror_->rebase(std::move(raw), snapshot.changes.size());
    state_->editSource(editorText_);
    savingIndicator_->setVisible(state_->isSaving()); // also when the text came back to the saved one
}

void SummaryPreviewView::startHandOver() {
    if (handOverSlot_) {
        handOverAgain_ = true;
        return;
    }
    auto slot = std::make_shared<HandOverSlot>();
    handOverSlot_ = slot;
    DocumentTextMirror::Snapshot snapshot = editorMirror_->snapshot();
    handOverChanges_ = snapshot.changes.size();
    platform::ThreadPool::shared()
        .executor(platform::Priority::utility)
        .post([slot, snapshot = std::move(snapshot)] {
            QString raw = snapshot.raw();
            std::string text = DocumentTextMirror::Snapshot::plainText(raw);
            const std::lock_guard lock(slot->mutex);
            slot->result = std::pair(std::move(raw), std::move(text));
        });
    handOverPoll_->start();
}

void SummaryPreviewView::collectHandOver() {
    std::optional<std::pair<QString, std::string>> result;
    {
        const std::lock_guard lock(handOverSlot_->mutex);
        result = std::move(handOverSlot_->result);
    }
    if (!result)
        return;
    handOverPoll_->stop();
    handOverSlot_.reset();
    editorMirror_->rebase(std::move(result->first), handOverChanges_);
    // Changed since (keys typed, which pause again, or a text shown): this text is out of date.
    if (editPending_ && editorMirror_->isCurrent()) {
        editPending_ = false;
        editorText_ = std::move(result->second);
        state_->editSource(editorText_);
        savingIndicator_->setVisible(state_->isSaving());
    }
    if (std::exchange(handOverAgain_, false))
        startHandOver();
}

QWidget* SummaryPreviewView::buildToolbar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);

    versionPicker_ = new QComboBox(bar);
    // As wide as the longest version's date and run, which a narrower box cut short.
    versionPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Assistive tools on Linux read a box by its value and take its name from its label.
    versionPickerLabel_ = new QLabel(qs(L10n::localized("Version", "Version")), bar);
    versionPickerLabel_->setBuddy(versionPicker_);
    connect(versionPicker_, &QComboBox::activated, this, [this](int index) {
        if (refreshing_ || index < 0 || static_cast<std::size_t>(index) >= state_->versions().size())
            return;
        handOverEdit();
        state_->selectVersion(state_->versions()[static_cast<std::size_t>(index)]);
    });
    versionLabel_ = new QLabel(bar);
    versionLabel_->setTextFormat(Qt::PlainText); // names the run's provider and model from its file
    followStyleSheet(*versionLabel_, [](const QPalette& palette) {
        return QStringLiteral("color: %1;").arg(AppTheme::secondaryText(palette).name(QColor::HexArgb));
    });
    openVersionButton_ = new QToolButton(bar);
    openVersionButton_->setAutoRaise(true);
    openVersionButton_->setText(QStringLiteral("↗"));
    openVersionButton_->setToolTip(
        qs(L10n::localized("L10n.Summary.openVersionInWindow", "Open this version in another window")));
    openVersionButton_->setAccessibleName(openVersionButton_->toolTip());
    connect(openVersionButton_, &QToolButton::clicked, this, [this] {
        if (state_->currentVersion() && openVersion_)
            openVersion_(state_->snapshot(), *state_->currentVersion());
    });
    row->addWidget(versionPickerLabel_);
    row->addWidget(versionPicker_);
    row->addWidget(versionLabel_);
    row->addWidget(openVersionButton_);
    row->addStretch(1);

    readOnlyBadge_ = makeChip(qs(L10n::localized("L10n.Summary.readOnly", "Read Only")), bar);
    row->addWidget(readOnlyBadge_);

    auto* tabsBox = new QWidget(bar);
    tabsBox->setFixedWidth(280);
    auto* tabsRow = new QHBoxLayout(tabsBox);
    tabsRow->setContentsMargins(0, 0, 0, 0);
    tabsRow->setSpacing(0);
    tabs_ = new QButtonGroup(this);
    previewTab_ = new QPushButton(qs(L10n::localized("L10n.Summary.tabPreview", "Preview")), tabsBox);
    sourceTab_ = new QPushButton(qs(L10n::localized("L10n.Summary.tabMarkdown", "Markdown")), tabsBox);
    for (QPushButton* tab : {previewTab_, sourceTab_}) {
        tab->setCheckable(true);
        tabs_->addButton(tab);
        tabsRow->addWidget(tab);
    }
    connect(previewTab_, &QPushButton::clicked, this, [this] {
        handOverEdit();
        state_->setSelectedTab(SummaryPreviewState::Tab::preview);
    });
    connect(sourceTab_, &QPushButton::clicked, this,
            [this] { state_->setSelectedTab(SummaryPreviewState::Tab::source); });
    row->addWidget(tabsBox);

    resummarizeButton_ =
        new QPushButton(qs(L10n::localized("L10n.Summary.resummarize", "Re-summarize")), bar);
    resummarizeButton_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    connect(resummarizeButton_, &QPushButton::clicked, this, [this] { state_->toggleResummarizePanel(); });
    followPalette(*resummarizeButton_, [this] { tintResummarizeButton(); });
    row->addWidget(resummarizeButton_);

    revealButton_ = new QToolButton(bar);
    revealButton_->setAutoRaise(true);
    revealButton_->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
    revealButton_->setToolTip(qs(L10n::localized("L10n.Common.openInFinder", "Open in File Manager")));
    revealButton_->setAccessibleName(revealButton_->toolTip());
    connect(revealButton_, &QToolButton::clicked, this, [this] {
        const std::filesystem::path file = state_->latestSummaryFile();
        if (reveal_) {
            reveal_(file);
            return;
        }
        // A file manager that does not answer holds its caller for seconds: not this window.
        platform::ThreadPool::shared().executor(platform::Priority::utility).post([file] {
            platform::FileManagerReveal::revealItems({file});
        });
    });
    row->addWidget(revealButton_);

    savingIndicator_ = new QProgressBar(bar);
    savingIndicator_->setRange(0, 0);
    savingIndicator_->setTextVisible(false);
    savingIndicator_->setFixedSize(20, 20);
    row->addWidget(savingIndicator_);
    return bar;
}

// The panel slides down from under the toolbar while fading in, and leaves the same way.
void SummaryPreviewView::buildPanelAnimation() {
    auto* opacity = new QGraphicsOpacityEffect(panelRow_);
    panelRow_->setGraphicsEffect(opacity);
    auto* height = new QPropertyAnimation(panelRow_, "maximumHeight");
    auto* fade = new QPropertyAnimation(opacity, "opacity");
    for (QPropertyAnimation* animation : {height, fade}) {
        animation->setDuration(200);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
    }
    panelAnimation_ = new QParallelAnimationGroup(this);
    panelAnimation_->addAnimation(height);
    panelAnimation_->addAnimation(fade);
    connect(panelAnimation_, &QAbstractAnimation::finished, this, [this] {
        panelRow_->setVisible(panelShown_);
        panelRow_->setMaximumHeight(QWIDGETSIZE_MAX);
    });
}

void SummaryPreviewView::setPanelShown(bool shown) {
    if (shown == panelShown_)
        return;
    panelShown_ = shown;
    panelAnimation_->stop();
    if (!isVisible()) {
        panelRow_->setVisible(shown);
        panelRow_->setMaximumHeight(QWIDGETSIZE_MAX);
        return;
    }
    const int fromHeight = panelRow_->isVisible() ? panelRow_->height() : 0;
    const int toHeight = shown ? panelRow_->sizeHint().height() : 0;
    auto* height = static_cast<QPropertyAnimation*>(panelAnimation_->animationAt(0));
    auto* fade = static_cast<QPropertyAnimation*>(panelAnimation_->animationAt(1));
    height->setStartValue(fromHeight);
    height->setEndValue(toHeight);
    fade->setStartValue(shown ? 0.0 : 1.0);
    fade->setEndValue(shown ? 1.0 : 0.0);
    panelRow_->setMaximumHeight(fromHeight);
    panelRow_->show();
    panelAnimation_->start();
}

// Blue while the panel it opens is shown.
void SummaryPreviewView::tintResummarizeButton() {
    const QColor text =
        AppTheme::statusText(AppTheme::accentBlue(), resummarizeButton_->palette(), QPalette::Button);
    resummarizeButton_->setStyleSheet(
        state_->showResummarizePanel() ? QStringLiteral("color: %1;").arg(text.name()) : QString());
}

void SummaryPreviewView::refresh() {
    refreshing_ = true;
    refreshVersions();
    const bool readOnly = state_->isReadOnly();
    readOnlyBadge_->setVisible(readOnly);
    const auto& unreadable = state_->unreadableReason();
    unreadableNotice_->setVisible(unreadable.has_value());
    unreadableNotice_->setText(unreadable ? qs(*unreadable) : QString());
    resummarizeButton_->setVisible(!readOnly);
    tintResummarizeButton();
    savingIndicator_->setVisible(state_->isSaving() || editPending_);
    (state_->selectedTab() == SummaryPreviewState::Tab::preview ? previewTab_ : sourceTab_)->setChecked(true);

    const auto& version = state_->currentVersion();
    runConfigRow_->setVisible(version && version->runConfig);
    if (version && version->runConfig)
        runConfigBar_->show(*version->runConfig);
    // Until its file has loaded, no version is shown: the sidebar stays as it was.
    if (version)
        sidebar_->showRun(version->runConfig);
    setPanelShown(state_->isResummarizePanelShown());
    panel_->refresh();
    refreshContent();
    refreshing_ = false;
}

void SummaryPreviewView::refreshVersions() {
    const auto& versions = state_->versions();
    const bool picker = versions.size() >= 2;
    versionPicker_->setVisible(picker);
    versionPickerLabel_->setVisible(picker);
    versionLabel_->setVisible(!picker);
    if (picker) {
        QStringList labels;
        for (const SummaryVersion& v : versions)
            labels << qs(v.label());
        QStringList shown;
        for (int i = 0; i < versionPicker_->count(); ++i)
            shown << versionPicker_->itemText(i);
        if (shown != labels) {
            versionPicker_->clear();
            versionPicker_->addItems(labels);
        }
        const auto current = state_->currentVersion()
                                 ? std::find(versions.begin(), versions.end(), *state_->currentVersion())
                                 : versions.end();
        versionPicker_->setCurrentIndex(
            current == versions.end() ? -1 : static_cast<int>(current - versions.begin()));
    } else {
        versionLabel_->setText(qs(state_->currentVersionLabel()));
    }
    openVersionButton_->setVisible(state_->currentVersion() && !state_->currentVersion()->isLatest);
}

void SummaryPreviewView::refreshContent() {
    if (state_->isLoadingFile()) {
        content_->setCurrentWidget(loadingPage_);
        return;
    }
    if (state_->selectedTab() == SummaryPreviewState::Tab::source) {
        QPlainTextEdit* shown = state_->isReadOnly() ? readOnlyText_ : editor_;
        // The editor's own keystroke coming back: its text is the source already (a long summary
        // is neither converted nor compared as a whole for each key).
        if (heldText(shown) != state_->markdownSource())
            showSource(shown, state_->markdownSource());
        content_->setCurrentWidget(shown);
        return;
    }
    // The web view starts with the text already loaded, so its first page holds it.
    if (webView_ == nullptr) {
        webView_ = new MarkdownPreviewWebView(state_->markdownSource(), MarkdownPreviewWebView::Feature::none,
                                              content_, state_->snapshot().id / "screencaptures");
        webView_->setOnReload([this] { state_->reload(); });
        webView_->setAccessibleName(qs(L10n::localized("L10n.Summary.tabPreview", "Preview")));
        content_->addWidget(webView_);
    } else {
        webView_->setMarkdown(state_->markdownSource());
    }
    content_->setCurrentWidget(webView_);
}

} // namespace velnote

namespace velnote {

std::string& SummaryPreviewView::heldText(QPlainTextEdit* target) {
    return target == editor_ ? editorText_ : readOnlyTextShown_;
}

// A new text is shown from its top.
void SummaryPreviewView::showSource(QPlainTextEdit* target, const std::string& text) {
    stopFilling();
    heldText(target) = text;
    const bool wasRefreshing = std::exchange(refreshing_, true);
    if (text.size() <= kMadeOnThePool) {
        target->setPlainText(qs(text));
        refreshing_ = wasRefreshing;
        return;
    }
    fillTarget_ = target;
    target->setReadOnly(true);
    target->clear();
    refreshing_ = wasRefreshing;
    QTextOption option = target->document()->defaultTextOption();
    option.setWrapMode(target->lineWrapMode() == QPlainTextEdit::NoWrap ? QTextOption::NoWrap
                                                                        : target->wordWrapMode());
    auto slot = std::make_shared<FillSlot>();
    fillSlot_ = slot;
    platform::ThreadPool::shared()
        .executor(platform::Priority::utility)
        .post([slot, text, font = target->font(), option] {
            auto document = plainDocument(text, font, option);
            QString raw = document->toRawText();
            const std::lock_guard lock(slot->mutex);
            slot->document = std::move(document);
            slot->raw = std::move(raw);
        });
    fillPoll_->start();
}

void SummaryPreviewView::collectFill() {
    std::unique_ptr<QTextDocument> document;
    QString raw;
    {
        const std::lock_guard lock(fillSlot_->mutex);
        document = std::move(fillSlot_->document);
        raw = std::move(fillSlot_->raw);
    }
    if (document == nullptr)
        return;
    document->moveToThread(thread());
    endFilling(std::move(document), std::move(raw));
}

// A fill cut short leaves its editor empty, and what it holds is said so.
void SummaryPreviewView::stopFilling() {
    if (fillTarget_ == nullptr)
        return;
    heldText(fillTarget_).clear();
    endFilling(nullptr, {});
}

void SummaryPreviewView::endFilling(std::unique_ptr<QTextDocument> document, QString raw) {
    fillPoll_->stop();
    fillSlot_.reset();
    QPlainTextEdit* target = std::exchange(fillTarget_, nullptr);
    if (document != nullptr) {
        QTextDocument* replaced = target->document();
        // The editor deletes the document it made itself; one made here is let go of here.
        const bool madeHere = replaced->parent() == target;
        if (target == editor_) {
            // A hand-over on its way holds the replaced document's changes.
            handOverSlot_.reset();
            handOverPoll_->stop();
            handOverAgain_ = false;
            editorMirror_.reset();
        }
        document->setParent(target);
        const bool wasRefreshing = std::exchange(refreshing_, true);
        target->setDocument(document.get());
        refreshing_ = wasRefreshing;
        if (target == editor_)
            editorMirror_ = std::make_unique<DocumentTextMirror>(*document, std::move(raw));
        document.release();
        if (madeHere)
            discardOnThePool(replaced);
    } else if (target == editor_) {
        startHandOver(); // the mirror follows the editor's emptying
    }
    target->setReadOnly(target != editor_);
    if (target == readOnlyText_)
        target->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

} // namespace velnote
