#pragma once

#include <QUrl>
#include <QWebEngineView>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class QContextMenuEvent;
class QTimer;
class QWebChannel;

namespace velnote {

// Shows Markdown as a styled HTML page and keeps it current as the text changes; the page never
// navigates away (links open in the desktop's browser). The first text
// loads a whole page (style sheet with light and dark colours, the diagram library, the rendered
// fragment); every later change replaces only the container's content by script and draws the new
// diagrams, without reloading. Setting the same text again does nothing.
//
// Optional, for an embedding view: `onExplain` receives the selection chosen with the context
// menu's "Explain Term" item (always the first item); with `Feature::reportsHeight` the page
// reports its content height to `onHeightReport` and wheel events go to the parent widget instead
// of scrolling the page. Whether the height is reported is decided at construction.
//
// Once the last preview has gone, what the web engine freed of its pages sits in the allocator:
// `kMemoryReleaseDelay` later (meanwhile the engine ends the page's renderer and frees its side of
// the page), unless a preview has been made again, the allocator's free memory goes back to the
// system on the pool.
//
// Main thread only. Used by the summary preview and the recording window's live summary.
class MarkdownPreviewWebView : public QWebEngineView {
    Q_OBJECT

  public:
    enum class Feature { none, reportsHeight };
    static constexpr std::chrono::seconds kMemoryReleaseDelay{5};

    // `screenshotFolder`: the session's screenshots, which the page may show; none for a text that
    // embeds its images.
    explicit MarkdownPreviewWebView(const std::string& markdown = {}, Feature feature = Feature::none,
                                    QWidget* parent = nullptr,
                                    std::optional<std::filesystem::path> screenshotFolder = std::nullopt);
    ~MarkdownPreviewWebView() override;

    // Shows `markdown` unless it is the text shown last.
    void setMarkdown(const std::string& markdown);
    const std::string& lastMarkdown() const { return lastMarkdown_; }
    bool didLoadInitialHTML() const { return didLoadInitialHTML_; }
    // True once the first page has finished loading (successfully or not).
    bool isPageLoaded() const { return pageLoaded_; }

    void setOnExplain(std::function<void(const std::string&)> onExplain) {
        onExplain_ = std::move(onExplain);
    }
    void setOnHeightReport(std::function<void(double)> onHeightReport) {
        onHeightReport_ = std::move(onHeightReport);
    }
    // The page's "Reload" (its context menu, or reload()): with `onReload` set, the owner fetches
    // its text again (a file, say) and hands it to setMarkdown, and the page is not reloaded;
    // only a page whose renderer process has ended is loaded again as well. Without it, the
    // page reloads and shows the current text again.
    void setOnReload(std::function<void()> onReload) { onReload_ = std::move(onReload); }
    // True when the owner took the reload, so that the page need not reload itself.
    bool reloadByOwner();
    bool forwardsScrollEvents() const { return forwardsScrollEvents_; }
    const QUrl& pageUrl() const { return pageUrl_; }

    // A followed http, https or mailto link; the page itself never navigates away. By default the
    // desktop's browser (or mail program) opens it.
    void setOpenInBrowser(std::function<void(const QUrl&)> open) { openInBrowser_ = std::move(open); }
    void openInBrowser(const QUrl& url);

    // The action of "Explain Term": hands a selection that is not blank to `onExplain`.
    void explainSelection();

    // For the page's channel object.
    void receiveHeight(double height);

    // What gives the memory back once the last preview has gone; empty for the allocator's trim.
    static void setMemoryRelease(std::function<void()> release);

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void updateWebView();
    void collectRendered();
    void applyRendered(const std::string& markdown, const std::string& fragment);

    // Where a worker leaves the HTML of one text (the text and its fragment).
    struct RenderSlot {
        std::mutex mutex;
        std::optional<std::pair<std::string, std::string>> result;
    };
    void pageLoadFinished();
    void showDrawingSurfaceAgain();

    std::optional<std::filesystem::path> screenshotFolder_;
    std::string lastMarkdown_;
    // The text in the page that was loaded or last updated; an update asked for while the first
    // page still loads is applied once it has loaded.
    std::string pageMarkdown_;
    // The text the served page was made from: a reload of the page shows that one again.
    std::string initialPageMarkdown_;
    // Markdown becomes HTML on a worker thread, one text at a time; a text set meanwhile is
    // rendered next, and texts set in between are skipped.
    bool rendering_ = false;
    std::shared_ptr<RenderSlot> renderSlot_;
    QTimer* renderPoll_ = nullptr;
    bool renderAgain_ = false;
    bool didLoadInitialHTML_ = false;
    bool pageLoaded_ = false;
    bool rendererGone_ = false;
    bool forwardsScrollEvents_ = false;
    bool reportsHeight_ = false;
    QUrl pageUrl_;
    QWebChannel* channel_ = nullptr;
    std::function<void(const std::string&)> onExplain_;
    std::function<void(double)> onHeightReport_;
    std::function<void()> onReload_;
    std::function<void(const QUrl&)> openInBrowser_;
};

} // namespace velnote
