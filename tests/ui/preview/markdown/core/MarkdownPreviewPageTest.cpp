#include "ui/preview/markdown/core/MarkdownPreviewPage.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {

TEST(MarkdownPreviewPage, WrapsTheFragmentInTheContainerAfterTheDiagramScripts) {
    const std::string page = MarkdownPreviewPage::page(
        "<h1>T</h1>", {.mermaidScriptElement = MarkdownPreviewPage::bundledMermaidScriptElement()});
    EXPECT_TRUE(page.starts_with("<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">"));
    EXPECT_TRUE(page.ends_with("<div id=\"markdown-container\">\n<h1>T</h1>\n</div>\n</body>\n</html>"));
    const auto library = page.find("<script src=\"/mermaid.min.js\"></script>");
    const auto theme =
        page.find("mermaid.initialize({ startOnLoad: true, theme: dark ? 'dark' : 'default' });");
    ASSERT_NE(library, std::string::npos);
    ASSERT_NE(theme, std::string::npos);
    EXPECT_LT(library, theme);
    EXPECT_NE(page.find("--bg: #0b1120;"), std::string::npos);
    EXPECT_EQ(page.find("heightReport"), std::string::npos);
}

TEST(MarkdownPreviewPage, HeightScriptOnlyWhenAsked) {
    const std::string page =
        MarkdownPreviewPage::page("", {.mermaidScriptElement = "", .reportsHeight = true});
    EXPECT_NE(page.find("channel.objects.heightReport"), std::string::npos);
    EXPECT_NE(page.find("document.body.scrollHeight"), std::string::npos);
    EXPECT_NE(page.find("<div id=\"markdown-container\">\n\n</div>"), std::string::npos);
}

TEST(MarkdownPreviewPage, UpdateScriptCarriesTheFragmentAsOneJsonString) {
    const auto script = MarkdownPreviewPage::updateScript("<p>a \"b\"\n</p>");
    ASSERT_TRUE(script);
    EXPECT_EQ(*script,
              "if (document.getElementById('markdown-container')) {\n"
              "    document.getElementById('markdown-container').innerHTML = \"<p>a \\\"b\\\"\\n</p>\";\n"
              "    if (typeof mermaid !== 'undefined') {\n"
              "        mermaid.run({ querySelector: '.mermaid' });\n"
              "    }\n"
              "}");
    EXPECT_FALSE(MarkdownPreviewPage::updateScript("\xFF"));
}

} // namespace
} // namespace velnote

namespace velnote {
namespace {

// A summary of tens of megabytes took the renderer to gigabytes: the page gets its whole lines
// within the limit, a code block cut open closed again, and a last line saying it is a part.
TEST(MarkdownPreviewPage, ALongSummaryIsPreviewedInPartAndSaysSo) {
    const std::string note = "The preview shows the first 2 MB";
    EXPECT_EQ(MarkdownPreviewPage::previewedPart("# Short\n\nBody", 64), "# Short\n\nBody");

    const struct {
        std::string markdown;
        std::string kept; // what comes before the note
    } cases[] = {
        {"line one\nline two\nline three\n", "line one\nline two"},
        {"```\ncode one\ncode two\n```\n", "```\ncode one\n```"},
        {" \t```\ncode one\ncode two\n```\n", " \t```\ncode one\n```"}, // a fence may be indented
        {"会議会議会議会議", "会議会議会"}, // one line: cut before the character the limit falls in
    };
    for (const auto& c : cases) {
        const std::string part = MarkdownPreviewPage::previewedPart(c.markdown, 17);
        EXPECT_EQ(part.substr(0, part.find("\n\n---\n\n*")), c.kept) << c.markdown;
        EXPECT_NE(part.find(note, c.kept.size()), std::string::npos) << part;
    }
    const std::string big(10 << 20, 'x');
    EXPECT_LT(MarkdownPreviewPage::previewedPart(big).size(), (2u << 20) + 1024);
}

} // namespace
} // namespace velnote
