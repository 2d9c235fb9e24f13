#include "ui/preview/markdown/MarkdownPreviewWebView.h"
#include "ui/preview/markdown/PreviewUrlScheme.h"
#include "ui/shell/support/QtTestApp.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QScrollArea>
#include <QWebEnginePage>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <optional>

namespace velnote {
namespace {

using std::chrono::seconds;

// The result of a script in the view's page, waited for.
QVariant evaluate(MarkdownPreviewWebView& view, const QString& script) {
    std::optional<QVariant> result;
    view.page()->runJavaScript(script, [&](const QVariant& value) { result = value; });
    testing::processEventsUntil([&] { return result.has_value(); }, seconds(20));
    return result.value_or(QVariant());
}

QString containerHTML(MarkdownPreviewWebView& view) {
    return evaluate(view, "document.getElementById('markdown-container').innerHTML.trim()").toString();
}

bool waitForLoad(MarkdownPreviewWebView& view) {
    return testing::processEventsUntil([&] { return view.isPageLoaded(); }, seconds(30));
}

// Pixels of the node fill of the default diagram theme.
int diagramNodePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == QColor(0xEC, 0xEC, 0xFF) ? 1 : 0;
    return count;
}

class MarkdownPreviewWebViewGuiTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::qtTestApp(); }

    // A shown view, as the page only draws while shown.
    std::unique_ptr<MarkdownPreviewWebView> shownView(const std::string& markdown,
                                                      MarkdownPreviewWebView::Feature feature = {}) {
        auto view = std::make_unique<MarkdownPreviewWebView>(markdown, feature);
        view->resize(800, 600);
        view->show();
        return view;
    }
};

TEST_F(MarkdownPreviewWebViewGuiTest, DrawsDiagramsFromTheBundledLibrary) {
    auto view = shownView("# Plan\n\n```mermaid\ngraph TD; A-->B; B-->C\n```\n");
    ASSERT_TRUE(waitForLoad(*view));
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return evaluate(*view, "document.querySelectorAll('.mermaid svg').length").toInt() == 1; },
        seconds(30)));
    EXPECT_EQ(evaluate(*view, "document.querySelector('h1').textContent").toString(), "Plan");
    ASSERT_TRUE(testing::processEventsUntil([&] { return diagramNodePixels(view->grab().toImage()) > 1000; },
                                            seconds(10)));
}

TEST_F(MarkdownPreviewWebViewGuiTest, ADisplayWithoutAccelerationDrawsPagesInSoftware) {
    for (const auto& [renderer, software] :
         {std::pair{"", true}, std::pair{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
          std::pair{"softpipe", true}, std::pair{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
          std::pair{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false}})
        EXPECT_EQ(PreviewUrlScheme::isSoftwareRenderer(renderer), software) << renderer;

    auto view = shownView("# Plan\n\nBody text");
    ASSERT_TRUE(waitForLoad(*view));
    const bool software = PreviewUrlScheme::isSoftwareRenderer(PreviewUrlScheme::openGLRenderer());
    EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ').contains("--disable-gpu"), software);
    // Chromium's software frames are put on the screen in software too: composited through the
    // display's software OpenGL, they cost main-thread time and the driver's shader compiler's memory.
    EXPECT_EQ(QQuickWindow::sceneGraphBackend() == "software", software);
    // The page shows its text, not a blank white area.
    EXPECT_TRUE(testing::processEventsUntil([&] { return testing::drawsSomething(*view); }, seconds(10)));
}

TEST_F(MarkdownPreviewWebViewGuiTest, LaterTextsReplaceTheContentWithoutReloading) {
    auto view = shownView("");
    ASSERT_TRUE(waitForLoad(*view));
    EXPECT_EQ(containerHTML(*view), "");
    evaluate(*view, "window.samePage = true");

    view->setMarkdown("## Next\n\n- a\n- b");
    ASSERT_TRUE(testing::processEventsUntil(
        [&] {
            return containerHTML(*view) ==
                   "<h2>Next</h2>\n<ul><li dir=\"auto\">a</li><li dir=\"auto\">b</li></ul>";
        },
        seconds(10)));
    EXPECT_TRUE(evaluate(*view, "window.samePage === true").toBool());
    EXPECT_EQ(view->lastMarkdown(), "## Next\n\n- a\n- b");
}

// Texts set faster than they render end with the last one; reloading the page keeps it.
TEST_F(MarkdownPreviewWebViewGuiTest, TheLastTextWinsAndSurvivesAReload) {
    auto view = shownView("# One");
    ASSERT_TRUE(waitForLoad(*view));
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "| " + std::to_string(i) + " | cell |\n";
    view->setMarkdown("| a | b |\n|---|---|\n" + big);
    view->setMarkdown("# Two");
    view->setMarkdown("# Three");
    const auto heading = [&] {
        return evaluate(*view, "document.querySelector('h1')?.textContent ?? ''").toString();
    };
    ASSERT_TRUE(testing::processEventsUntil([&] { return heading() == "Three"; }, seconds(20)))
        << heading().toStdString();

    bool reloaded = false;
    QObject::connect(view.get(), &QWebEngineView::loadFinished, view.get(), [&](bool) { reloaded = true; });
    view->page()->triggerAction(QWebEnginePage::Reload);
    ASSERT_TRUE(testing::processEventsUntil([&] { return reloaded; }, seconds(20)));
    EXPECT_TRUE(testing::processEventsUntil([&] { return heading() == "Three"; }, seconds(10)))
        << heading().toStdString();
}

// A text that arrives while the first page is still loading is shown once it has loaded.
TEST_F(MarkdownPreviewWebViewGuiTest, TextSetWhileTheFirstPageLoadsIsNotLost) {
    auto view = shownView("first");
    view->setMarkdown("second");
    ASSERT_TRUE(waitForLoad(*view));
    EXPECT_TRUE(
        testing::processEventsUntil([&] { return containerHTML(*view) == "<p>second</p>"; }, seconds(10)));
}

TEST_F(MarkdownPreviewWebViewGuiTest, MarkupInTheTextNeverRuns) {
    auto view =
        shownView("<script>window.pwned = 1</script>\n\n<img src=x onerror=\"window.pwned = 2\">\n\n"
                  "[click](javascript:window.pwned=3)\n\n![x](data:a [y](z onerror=window.pwned=4//) t)");
    ASSERT_TRUE(waitForLoad(*view));
    evaluate(*view, "var a = document.querySelector('a'); if (a) a.click();");
    testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_TRUE(evaluate(*view, "typeof window.pwned === 'undefined'").toBool());
    EXPECT_EQ(
        evaluate(*view, "document.querySelectorAll('#markdown-container script, [onerror]').length").toInt(),
        0);
}

// A followed link used to take the view to the linked page, after which no text ever appeared.
TEST_F(MarkdownPreviewWebViewGuiTest, FollowedLinksOpenInTheBrowserAndThePageStays) {
    auto view = shownView("[site](https://example.test/a)\n\n[other](http://example.test/b)");
    std::vector<QUrl> opened;
    view->setOpenInBrowser([&](const QUrl& url) { opened.push_back(url); });
    ASSERT_TRUE(waitForLoad(*view));
    const QUrl page = view->url();
    evaluate(*view, "window.samePage = true");

    evaluate(*view, "document.querySelectorAll('a')[0].click()");
    ASSERT_TRUE(testing::processEventsUntil([&] { return opened.size() == 1; }, seconds(10)));
    EXPECT_EQ(opened[0], QUrl("https://example.test/a"));
    evaluate(*view, "document.querySelectorAll('a')[1].click()");
    ASSERT_TRUE(testing::processEventsUntil([&] { return opened.size() == 2; }, seconds(10)));
    EXPECT_EQ(opened[1], QUrl("http://example.test/b"));

    // Nor does a navigation started by a script leave the page (pages run no script of the text,
    // so only this test's can).
    evaluate(*view, "location.href = 'velnote-preview://local/page/other.html'");
    testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(view->url(), page);
    EXPECT_TRUE(evaluate(*view, "window.samePage === true").toBool());
    EXPECT_EQ(opened.size(), 2u); // not a scheme for the browser

    // A mail link may start a mail, never attach the user's files to it. (A script's click on a
    // mail link opens nothing: the engine hands such schemes on only on the user's own click.)
    view->openInBrowser(
        QUrl("mailto:a@example.test?subject=Notes&attach=/etc/passwd&ATTACHMENT=%7E/.ssh/id"));
    view->openInBrowser(QUrl("mailto:b@example.test?attach=/etc/passwd"));
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[2], QUrl("mailto:a@example.test?subject=Notes"));
    EXPECT_EQ(opened[3], QUrl("mailto:b@example.test"));

    view->setMarkdown("after");
    EXPECT_TRUE(
        testing::processEventsUntil([&] { return containerHTML(*view) == "<p>after</p>"; }, seconds(10)));
}

TEST_F(MarkdownPreviewWebViewGuiTest, ReportsTheContentHeightAndLeavesScrollingToTheParent) {
    QScrollArea area;
    auto* view = new MarkdownPreviewWebView(std::string(40, 'x') + "\n\n# a\n\n# b\n\n# c",
                                            MarkdownPreviewWebView::Feature::reportsHeight);
    std::vector<double> heights;
    view->setOnHeightReport([&](double h) { heights.push_back(h); });
    area.setWidget(view);
    view->resize(600, 400);
    area.show();
    EXPECT_TRUE(view->forwardsScrollEvents());
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return !heights.empty() && heights.back() > 100; }, seconds(30)));

    const double before = heights.back();
    view->setMarkdown(std::string(40, 'x') + "\n\n# a\n\n# b\n\n# c\n\n# d\n\n# e");
    EXPECT_TRUE(testing::processEventsUntil([&] { return heights.back() > before; }, seconds(10)));
}

// Ctrl and the wheel used to zoom the page, text and diagrams, apart from the rest of the window.
TEST_F(MarkdownPreviewWebViewGuiTest, CtrlWheelDoesNotZoomThePage) {
    auto view = shownView("# Title\n\ntext");
    ASSERT_TRUE(waitForLoad(*view));
    QWidget* target = view->focusProxy();
    ASSERT_NE(target, nullptr);
    const QPointF at(100, 100);
    for (int i = 0; i < 3; ++i) {
        QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
    }
    testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(800));
    EXPECT_DOUBLE_EQ(view->zoomFactor(), 1.0);
    EXPECT_DOUBLE_EQ(evaluate(*view, "window.devicePixelRatio").toDouble(), 1.0);
}

TEST_F(MarkdownPreviewWebViewGuiTest, WithoutHeightFeatureThePageScrollsItself) {
    auto view = shownView("x");
    EXPECT_FALSE(view->forwardsScrollEvents());
    ASSERT_TRUE(waitForLoad(*view));
    EXPECT_TRUE(evaluate(*view, "typeof QWebChannel === 'undefined'").toBool());
}

TEST_F(MarkdownPreviewWebViewGuiTest, ExplainTermHandsOverTheSelectionAsItIs) {
    auto view = shownView("  spaced words  \n\nother");
    ASSERT_TRUE(waitForLoad(*view));
    std::vector<std::string> explained;
    view->setOnExplain([&](const std::string& s) { explained.push_back(s); });

    evaluate(*view, "window.getSelection().removeAllRanges()");
    view->explainSelection();
    testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(explained.empty()); // a blank selection does nothing

    evaluate(*view, "var r = document.createRange(); r.selectNodeContents(document.querySelector('p'));"
                    "window.getSelection().removeAllRanges(); window.getSelection().addRange(r);");
    view->explainSelection();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !explained.empty(); }, seconds(10)));
    EXPECT_EQ(explained.front(), "spaced words");
}

TEST_F(MarkdownPreviewWebViewGuiTest, ContextMenuStartsWithExplainTerm) {
    auto view = shownView("word");
    ASSERT_TRUE(waitForLoad(*view));
    // A right click on the widget the page draws into, as the user makes it.
    QWidget* surface = view->focusProxy();
    ASSERT_NE(surface, nullptr);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, QPointF(20, 20), surface->mapToGlobal(QPointF(20, 20)), Qt::RightButton,
                          type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(surface, &click);
    }
    QMenu* menu = nullptr;
    testing::processEventsUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* m = qobject_cast<QMenu*>(w); m != nullptr && m->isVisible())
                    menu = m;
            return menu != nullptr;
        },
        seconds(10));
    ASSERT_NE(menu, nullptr);
    ASSERT_GE(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Explain Term");
    EXPECT_TRUE(menu->actions()[1]->isSeparator());
    // "Save page" and "View page source" did nothing: a page kept in memory has nothing to be saved
    // as, and the source would need a window the preview never makes.
    for (const auto action : {QWebEnginePage::SavePage, QWebEnginePage::ViewSource})
        EXPECT_FALSE(menu->actions().contains(view->pageAction(action))) << action;
    menu->close();
}

// A wide table used to be squeezed to one character per line although the page scrolls sideways.
TEST_F(MarkdownPreviewWebViewGuiTest, AWideTableKeepsReadableColumns) {
    std::string header = "|";
    std::string rule = "|";
    std::string row = "|";
    for (int column = 0; column < 40; ++column) {
        header += " 列" + std::to_string(column) + " |";
        rule += "---|";
        row += " 会議の議題 |";
    }
    auto view = shownView(header + "\n" + rule + "\n" + row + "\n");
    ASSERT_TRUE(waitForLoad(*view));
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return evaluate(*view, "document.querySelectorAll('td').length").toInt() == 40; },
        seconds(10)));
    const double narrowest =
        evaluate(
            *view,
            "Math.min(...Array.from(document.querySelectorAll('td'), c => c.getBoundingClientRect().width))")
            .toDouble();
    const double font =
        evaluate(*view, "parseFloat(getComputedStyle(document.querySelector('td')).fontSize)").toDouble();
    EXPECT_GE(narrowest, 3 * font) << narrowest << " px for a " << font << " px font";
}

// A meeting held partly in Hebrew: each paragraph, list item and cell reads in its own direction,
// its Hebrew lines starting at the right with the full stop at their left end.
TEST_F(MarkdownPreviewWebViewGuiTest, EachBlockTakesTheDirectionOfItsOwnText) {
    const std::string hebrew = "\u05e9\u05dc\u05d5\u05dd \u05dc\u05db\u05d5\u05dc\u05dd.";
    auto view = shownView("Opening words.\n\n" + hebrew + "\n\n- " + hebrew + "\n\n| " + hebrew +
                          " |\n|---|\n| " + hebrew + " |\n");
    ASSERT_TRUE(waitForLoad(*view));
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return evaluate(*view, "document.querySelectorAll('td').length").toInt() == 1; }, seconds(10)));
    // "start" when the text sits at its block's left, "end" at its right; then whether the full stop
    // is drawn left of the first letter.
    const std::string layout = evaluate(*view, R"js(
        Array.from(document.querySelectorAll('p, li, th, td'), block => {
            const text = block.firstChild;
            const range = document.createRange();
            range.selectNodeContents(block);
            const line = range.getBoundingClientRect();
            const box = block.getBoundingClientRect();
            const side = line.left - box.left < box.right - line.right ? 'left' : 'right';
            range.setStart(text, 0);
            range.setEnd(text, 1);
            const first = range.getBoundingClientRect().left;
            range.setStart(text, text.length - 1);
            range.setEnd(text, text.length);
            const stop = range.getBoundingClientRect().left;
            return side + (stop < first ? ' stop-left' : ' stop-right');
        }).join(', '))js")
                                   .toString()
                                   .toStdString();
    EXPECT_EQ(layout, "left stop-right, right stop-left, right stop-left, right stop-left, right stop-left");
}

} // namespace
} // namespace velnote
