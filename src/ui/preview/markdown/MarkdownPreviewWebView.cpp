#include "ui/preview/markdown/MarkdownPreviewWebView.h"

#include "platform/concurrency/ThreadPool.h"
#include "platform/process/FreedMemory.h"
#include "platform/text/Whitespace.h"
#include "session/VelnoteLogger.h"
#include "session/l10n/L10n.h"
#include "ui/preview/markdown/PreviewUrlScheme.h"
#include "ui/preview/markdown/core/MarkdownPreviewPage.h"
#include "ui/preview/markdown/core/SimpleMarkdownHTMLRenderer.h"

#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWheelEvent>
#include <string>

namespace velnote {
namespace {

// The page's channel object "heightReport".
class HeightReporter final : public QObject {
    Q_OBJECT

  public:
    explicit HeightReporter(MarkdownPreviewWebView* view) : QObject(view), view_(view) {}

  public slots:
    void reportHeight(double height) { view_->receiveHeight(height); }

  private:
    MarkdownPreviewWebView* view_;
};

bool opensInBrowser(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto");
}

// The page of a link that asks for a new window: its first navigation goes to the browser, and
// the page itself goes away.
class NewWindowPage final : public QWebEnginePage {
  public:
    explicit NewWindowPage(MarkdownPreviewWebView* view) : QWebEnginePage(view), view_(view) {}

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (opensInBrowser(url) && view_)
            view_->openInBrowser(url);
        deleteLater();
        return false;
    }

  private:
    QPointer<MarkdownPreviewWebView> view_;
};

// The preview never leaves its own page: a followed link opens in the desktop's browser when its
// scheme is http, https or mailto, and nothing happens otherwise.
class PreviewPage final : public QWebEnginePage {
  public:
    explicit PreviewPage(MarkdownPreviewWebView* view) : QWebEnginePage(view), view_(view) {}

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (!isMainFrame)
            return false;
        if (type != NavigationTypeLinkClicked && url.adjusted(QUrl::RemoveFragment) == view_->pageUrl())
            return true;
        if (type == NavigationTypeLinkClicked && opensInBrowser(url))
            view_->openInBrowser(url);
        return false;
    }
    QWebEnginePage* createWindow(WebWindowType) override { return new NewWindowPage(view_); }
    void triggerAction(WebAction action, bool checked) override {
        if ((action == Reload || action == ReloadAndBypassCache) && view_->reloadByOwner())
            return;
        QWebEnginePage::triggerAction(action, checked);
    }

  private:
    MarkdownPreviewWebView* view_;
};

int& livePreviews() {
    static int count = 0;
    return count;
}

// The web engine's code that showing a page brought in is left to the kernel: clean pages of a
// file, which it reclaims as it needs the room.
void returnFreedMemoryOnThePool() {
    platform::ThreadPool::shared().executor(platform::Priority::utility).post([] {
        platform::returnFreedMemory();
    });
}

std::function<void()>& memoryRelease() {
    static std::function<void()> release = returnFreedMemoryOnThePool;
    return release;
}

} // namespace

void MarkdownPreviewWebView::setMemoryRelease(std::function<void()> release) {
    memoryRelease() = release ? std::move(release) : returnFreedMemoryOnThePool;
}

MarkdownPreviewWebView::MarkdownPreviewWebView(const std::string& markdown, Feature feature, QWidget* parent,
                                               std::optional<std::filesystem::path> screenshotFolder)
    : QWebEngineView((PreviewUrlScheme::installHandler(), parent)),
      screenshotFolder_(std::move(screenshotFolder)), lastMarkdown_(markdown),
      forwardsScrollEvents_(feature == Feature::reportsHeight),
      reportsHeight_(feature == Feature::reportsHeight),
      openInBrowser_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    setPage(new PreviewPage(this));
    page()->setBackgroundColor(Qt::transparent);
    if (reportsHeight_) {
        channel_ = new QWebChannel(this);
        channel_->registerObject(QStringLiteral("heightReport"), new HeightReporter(this));
        page()->setWebChannel(channel_);
    }
    connect(this, &QWebEngineView::loadFinished, this, [this](bool) { pageLoadFinished(); });
    connect(this, &QWebEngineView::renderProcessTerminated, this, [this] { rendererGone_ = true; });
    renderPoll_ = new QTimer(this);
    renderPoll_->setInterval(5);
    connect(renderPoll_, &QTimer::timeout, this, &MarkdownPreviewWebView::collectRendered);
    ++livePreviews();
    updateWebView();
}

MarkdownPreviewWebView::~MarkdownPreviewWebView() {
    if (!pageUrl_.isEmpty())
        PreviewUrlScheme::removePage(pageUrl_);
    if (--livePreviews() == 0 && qApp != nullptr)
        QTimer::singleShot(kMemoryReleaseDelay, qApp, [] {
            if (livePreviews() == 0)
                memoryRelease()();
        });
}

namespace {

// A summary's text comes from a model or a remote service. Some mail programs attach the file a
// mailto link's "attach" or "attachment" names, so a link could send the user's files away in
// a mail they only meant to start: those fields are left out.
QUrl withoutAttachments(QUrl url) {
    if (url.scheme().toLower() != QLatin1String("mailto") || !url.hasQuery())
        return url;
    QUrlQuery query(url);
    QUrlQuery kept;
    for (const auto& [key, value] : query.queryItems(QUrl::FullyEncoded)) {
        const QString name = QUrl::fromPercentEncoding(key.toUtf8()).trimmed().toLower();
        if (name != QLatin1String("attach") && name != QLatin1String("attachment"))
            kept.addQueryItem(key, value);
    }
    if (kept.isEmpty())
        url.setQuery(QString());
    else
        url.setQuery(kept.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

} // namespace

void MarkdownPreviewWebView::openInBrowser(const QUrl& url) {
    VelnoteLogger::app().info("opening a link of the preview in the browser: {}", url.scheme().toStdString());
    if (openInBrowser_)
        openInBrowser_(withoutAttachments(url));
}

void MarkdownPreviewWebView::setMarkdown(const std::string& markdown) {
    if (markdown == lastMarkdown_)
        return;
    lastMarkdown_ = markdown;
    updateWebView();
}

void MarkdownPreviewWebView::updateWebView() {
    if (rendering_) {
        renderAgain_ = true;
        return;
    }
    rendering_ = true;
    // A long summary takes the renderer a second or more: the main thread does not wait for it.
    // The worker only fills the slot; the main thread collects it (the slot outlives this view).
    auto slot = std::make_shared<RenderSlot>();
    renderSlot_ = slot;
    platform::ThreadPool::shared()
        .executor(platform::Priority::utility)
        .post([slot, markdown = lastMarkdown_, folder = screenshotFolder_] {
            std::string fragment = SimpleMarkdownHTMLRenderer::render(
                MarkdownPreviewPage::previewedPart(markdown), {.screenshotFolder = folder});
            const std::lock_guard lock(slot->mutex);
            slot->result = std::pair(markdown, std::move(fragment));
        });
    renderPoll_->start();
}

void MarkdownPreviewWebView::collectRendered() {
    std::optional<std::pair<std::string, std::string>> result;
    {
        const std::lock_guard lock(renderSlot_->mutex);
        result = std::move(renderSlot_->result);
    }
    if (!result)
        return;
    renderPoll_->stop();
    applyRendered(result->first, result->second);
}

void MarkdownPreviewWebView::applyRendered(const std::string& markdown, const std::string& fragment) {
    rendering_ = false;
    if (renderAgain_) {
        renderAgain_ = false;
        if (markdown != lastMarkdown_) {
            updateWebView();
            return;
        }
    }
    if (!didLoadInitialHTML_) {
        const std::string html = MarkdownPreviewPage::page(
            fragment, {.mermaidScriptElement = PreviewUrlScheme::hasBundledMermaid()
                                                   ? MarkdownPreviewPage::bundledMermaidScriptElement()
                                                   : MarkdownPreviewPage::fallbackMermaidScriptElement(),
                       .reportsHeight = reportsHeight_});
        pageUrl_ = PreviewUrlScheme::addPage(QByteArray::fromStdString(html));
        pageMarkdown_ = markdown;
        initialPageMarkdown_ = markdown;
        didLoadInitialHTML_ = true;
        load(pageUrl_);
        return;
    }
    if (!pageLoaded_)
        return; // applied when the page has loaded
    const std::optional<std::string> script = MarkdownPreviewPage::updateScript(fragment);
    if (!script)
        return;
    pageMarkdown_ = markdown;
    page()->runJavaScript(QString::fromStdString(*script));
}

bool MarkdownPreviewWebView::reloadByOwner() {
    if (!onReload_)
        return false;
    onReload_();
    // A page without its renderer shows nothing until it is loaded again.
    return !rendererGone_;
}

void MarkdownPreviewWebView::pageLoadFinished() {
    rendererGone_ = false;
    if (pageLoaded_) {
        // The page was loaded again (its context menu's "Reload"): it holds its first text, and
        // the current one goes back in.
        pageMarkdown_ = initialPageMarkdown_;
    }
    const bool first = !pageLoaded_;
    pageLoaded_ = true;
    // Chromium's first frames may come well after the page has loaded on a busy machine: the
    // surface is shown again a few times within the first half minute.
    if (first)
        for (const int delay : {0, 1000, 3000, 8000, 20000, 30000})
            QTimer::singleShot(delay, this, [this] { showDrawingSurfaceAgain(); });
    if (pageMarkdown_ != lastMarkdown_)
        updateWebView();
}

// The surface Chromium draws into, shown in a window already on the screen, kept the blank it
// first had there (software drawing, scale 2) while a picture of the widget showed the page: shown
// again, as switching tabs does, it is composed anew with what it draws.
void MarkdownPreviewWebView::showDrawingSurfaceAgain() {
    QWidget* surface = focusProxy();
    if (surface == nullptr || !surface->isVisible())
        return;
    // Hidden and shown in one go: nothing is drawn in between, and the focus stays.
    const bool focused = surface->hasFocus();
    surface->hide();
    surface->show();
    if (focused)
        surface->setFocus();
}

void MarkdownPreviewWebView::receiveHeight(double height) {
    QPointer<MarkdownPreviewWebView> guard(this);
    QTimer::singleShot(0, this, [guard, height] {
        if (guard && guard->onHeightReport_)
            guard->onHeightReport_(height);
    });
}

void MarkdownPreviewWebView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    if (menu == nullptr) // no request from the page behind this event
        menu = new QMenu(this);
    auto* explain = new QAction(
        QString::fromStdString(L10n::localized("L10n.Explainer.explainTerm", "Explain Term")), menu);
    connect(explain, &QAction::triggered, this, &MarkdownPreviewWebView::explainSelection);
    // The page is the application's own, kept in memory: there is nothing to save it as, and its
    // source would open in a new window the preview never makes.
    menu->removeAction(pageAction(QWebEnginePage::SavePage));
    menu->removeAction(pageAction(QWebEnginePage::ViewSource));
    QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
    menu->insertAction(first, explain);
    menu->insertSeparator(first);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void MarkdownPreviewWebView::explainSelection() {
    QPointer<MarkdownPreviewWebView> guard(this);
    page()->runJavaScript(QStringLiteral("window.getSelection().toString()"),
                          [guard](const QVariant& result) {
                              if (!guard)
                                  return;
                              if (!result.isValid()) {
                                  VelnoteLogger::app().error("getSelection JS 評価失敗: {}", "no result");
                                  return;
                              }
                              const std::string selection = result.toString().toStdString();
                              if (result.typeId() != QMetaType::QString || platform::isBlank(selection))
                                  return;
                              QTimer::singleShot(0, guard, [guard, selection] {
                                  if (guard && guard->onExplain_)
                                      guard->onExplain_(selection);
                              });
                          });
}

// Qt WebEngine draws into a child widget that receives the input events; wheel events are taken
// from every child as it is added.
bool MarkdownPreviewWebView::event(QEvent* event) {
    if (event->type() == QEvent::ChildPolished) {
        if (QObject* child = static_cast<QChildEvent*>(event)->child();
            child != nullptr && child->isWidgetType())
            child->installEventFilter(this);
    }
    return QWebEngineView::event(event);
}

bool MarkdownPreviewWebView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel && forwardsScrollEvents_) {
        if (QWidget* next = parentWidget())
            QApplication::sendEvent(next, event);
        return true;
    }
    // The page is not magnified: with Ctrl held the engine would zoom instead of scrolling.
    if (event->type() == QEvent::Wheel &&
        static_cast<QWheelEvent*>(event)->modifiers().testFlag(Qt::ControlModifier))
        return true;
    return QWebEngineView::eventFilter(watched, event);
}

} // namespace velnote

#include "MarkdownPreviewWebView.moc"
