#include "ui/preview/markdown/core/SimpleMarkdownHTMLRenderer.h"

#include "platform/fs/FileUrl.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Characters.h"
#include "platform/text/Regex.h"
#include "platform/text/Split.h"
#include "platform/text/TextEdits.h"
#include "platform/text/Whitespace.h"
#include "session/VelnoteLogger.h"
#include "ui/preview/markdown/core/InlinePattern.h"

#include <algorithm>
#include <cctype>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velnote {
namespace {

using platform::trimSpacesAndTabs;

// Markup that carries attribute values (an image, the opening tag of a link) stands in the text
// as "\0<index>\0" until every inline step has run. The renderer's input holds no NUL, so a
// token cannot be forged, and no inline pattern can start or end inside one.
constexpr char kTokenMark = '\0';

class InlineTokens {
  public:
    std::string add(std::string markup) {
        markups_.push_back(std::move(markup));
        return std::string(1, kTokenMark) + std::to_string(markups_.size() - 1) + kTokenMark;
    }

    std::string expand(std::string_view text) const {
        std::string out;
        out.reserve(text.size());
        std::size_t position = 0;
        while (position < text.size()) {
            const std::size_t mark = text.find(kTokenMark, position);
            if (mark == std::string_view::npos) {
                out.append(text.substr(position));
                break;
            }
            out.append(text.substr(position, mark - position));
            const std::size_t end = text.find(kTokenMark, mark + 1);
            out.append(markups_.at(std::stoul(std::string(text.substr(mark + 1, end - mark - 1)))));
            position = end + 1;
        }
        return out;
    }

  private:
    std::vector<std::string> markups_;
};

// Where the tokens stand in one text, so that asking whether a part of it holds one costs no walk
// over the part: a paragraph of many unclosed links asked it of most of the paragraph each time.
class TokenPositions {
  public:
    explicit TokenPositions(std::string_view text) : text_(text) {
        for (std::size_t at = text.find(kTokenMark); at != std::string_view::npos;
             at = text.find(kTokenMark, at + 1))
            positions_.push_back(at);
    }

    // `part` lies within the text.
    bool within(std::string_view part) const {
        const auto begin = static_cast<std::size_t>(part.data() - text_.data());
        const auto next = std::lower_bound(positions_.begin(), positions_.end(), begin);
        return next != positions_.end() && *next < begin + part.size();
    }

  private:
    std::string_view text_;
    std::vector<std::size_t> positions_;
};

bool isSchemeCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// A target's scheme as a browser reads it: ASCII white space and control characters inside it
// are dropped ("java\tscript:" runs script) and letters compared in lower case. Empty when the
// target has none (a relative address). Only the scheme's own characters are read, not the rest
// of a target that may run to the end of the paragraph.
std::string schemeOf(std::string_view escapedTarget) {
    std::string scheme;
    for (char c : escapedTarget) {
        if (static_cast<unsigned char>(c) <= 0x20)
            continue;
        if (c == ':')
            return scheme;
        if (!isSchemeCharacter(c))
            break;
        scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    return {};
}

bool isAllowedLink(std::string_view escapedTarget) {
    const std::string scheme = schemeOf(escapedTarget);
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
}

// An embedded image ("data:image/...") or one of the session's screenshot files, named by its
// "file://" address in the screenshot folder (no deeper path, no way out of it). A screenshot's
// address never escapes a dot, and a browser reads ".%2e" or "%2e." as "..": no escaped dot.
bool isAllowedImage(std::string_view escapedSource, const SimpleMarkdownHTMLRenderer::Options& options) {
    if (startsWithNoCase(escapedSource, "data:image/"))
        return true;
    if (!options.screenshotFolder)
        return false;
    const std::string prefix = platform::fileUrl(*options.screenshotFolder) + "/";
    if (!escapedSource.starts_with(prefix))
        return false;
    const std::string_view name = escapedSource.substr(prefix.size());
    const auto has = [&](std::string_view part) {
        return std::search(name.begin(), name.end(), part.begin(), part.end(), [](char a, char b) {
                   return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
               }) != name.end();
    };
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           !has("%2f") && !has("%5c") && !has("%2e") && name.find('\\') == std::string_view::npos;
}

std::string imageHTML(std::string_view escapedSource, std::string_view escapedAlt) {
    return "<img src=\"" + std::string(escapedSource) + "\" alt=\"" + std::string(escapedAlt) +
           "\" style=\"max-width:100%;\">";
}

// Replaces every match (found before any replacement).
std::string replaceMatches(std::string_view text, const std::vector<InlineMatch>& matches,
                           const std::function<std::string(const InlineMatch&)>& replacement) {
    std::vector<platform::TextEdit> edits;
    edits.reserve(matches.size());
    for (const InlineMatch& match : matches)
        edits.push_back({match.begin, match.end, replacement(match)});
    return platform::withEdits(text, edits);
}

std::string replaceInline(std::string_view text, const InlinePattern& pattern,
                          const std::function<std::string(const InlineMatch&)>& replacement,
                          const std::function<bool(const InlineMatch&)>& accept = {}) {
    return replaceMatches(text, findAllInline(pattern, text, accept), replacement);
}

constexpr InlinePattern kDataImage{.open = "![",
                                   .stop = ']',
                                   .minFirstLength = 0,
                                   .middle = "](",
                                   .secondPrefix = "data:",
                                   .secondStop = ')',
                                   .close = ")"};
constexpr InlinePattern kImage{.open = "![",
                               .stop = ']',
                               .minFirstLength = 0,
                               .middle = "](",
                               .secondPrefix = "",
                               .secondStop = ')',
                               .close = ")"};
constexpr InlinePattern kLink{.open = "[",
                              .stop = ']',
                              .minFirstLength = 1,
                              .middle = "](",
                              .secondPrefix = "",
                              .secondStop = ')',
                              .close = ")"};
constexpr InlinePattern kCodeSpan{.open = "`", .stop = '`', .minFirstLength = 1, .close = "`"};
constexpr InlinePattern kBold{.open = "**", .stop = '*', .minFirstLength = 1, .close = "**"};
constexpr InlinePattern kItalic{.open = "*", .stop = '*', .minFirstLength = 1, .close = "*"};

std::string wrap(std::string_view tag, std::string_view content) {
    return "<" + std::string(tag) + ">" + std::string(content) + "</" + std::string(tag) + ">";
}

// NUL and invalid UTF-8 would reach the page as parse errors; both become U+FFFD.
std::string sanitized(std::string_view markdown) {
    std::string text = platform::replacingInvalidUtf8(markdown);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0')
            out.append("\xEF\xBF\xBD");
        else
            out.push_back(c);
    }
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}

bool isTableLine(std::string_view t) {
    return !t.empty() && t.front() == '|' && t.back() == '|';
}

bool isRule(std::string_view t) {
    std::string compact;
    for (char c : t)
        if (c != ' ')
            compact.push_back(c);
    return compact == "---" || compact == "***";
}

bool isSeparatorRow(const std::vector<std::string>& cells) {
    if (cells.empty())
        return false;
    return std::all_of(cells.begin(), cells.end(), [](const std::string& cell) {
        std::string dashes;
        for (char c : cell)
            if (c != ':')
                dashes.push_back(c);
        return !dashes.empty() && dashes.find_first_not_of('-') == std::string::npos;
    });
}

// The working values of one render() call.
class BlockRenderer {
  public:
    explicit BlockRenderer(const SimpleMarkdownHTMLRenderer::Options& options) : options_(options) {}

    std::string run(std::string_view markdown) {
        std::string text = sanitized(markdown);
        std::string joined;
        joined.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                continue;
            joined.push_back(text[i]);
        }
        for (const std::string& line : platform::splitOn(joined, "\n"))
            handle(line);
        if (inCodeBlock_)
            flushCodeBlock();
        closePending();
        std::string out;
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            if (i > 0)
                out.push_back('\n');
            out.append(blocks_[i]);
        }
        return out;
    }

  private:
    void handle(const std::string& line) {
        const std::string t = trimSpacesAndTabs(line);
        const bool fence = startsWith(t, "```");
        if (inCodeBlock_) {
            if (fence) {
                flushCodeBlock();
                inCodeBlock_ = false;
            } else {
                codeLines_.push_back(line);
            }
            return;
        }
        if (fence) {
            closePending();
            codeLanguage_ = platform::lowercased(trimSpacesAndTabs(std::string_view(t).substr(3)));
            inCodeBlock_ = true;
        } else if (t.empty()) {
            closePending();
        } else if (isTableLine(t)) {
            flushParagraph();
            flushList();
            tableRows_.push_back(t);
        } else if (auto heading = SimpleMarkdownHTMLRenderer::parseHeading(t)) {
            closePending();
            const std::string level = std::to_string(heading->first);
            emit("<h" + level + ">" + SimpleMarkdownHTMLRenderer::renderInline(heading->second, options_) +
                 "</h" + level + ">");
        } else if (isRule(t)) {
            closePending();
            emit("<hr>");
        } else if (startsWith(t, ">")) {
            closePending();
            emit("<blockquote><p>" +
                 SimpleMarkdownHTMLRenderer::renderInline(trimSpacesAndTabs(std::string_view(t).substr(1)),
                                                          options_) +
                 "</p></blockquote>");
        } else if (startsWith(t, "- ") || startsWith(t, "* ")) {
            addListItem("ul", trimSpacesAndTabs(std::string_view(t).substr(2)));
        } else if (auto item = SimpleMarkdownHTMLRenderer::parseOrderedListItem(t)) {
            addListItem("ol", *item);
        } else {
            flushTable();
            flushList();
            paragraphLines_.push_back(t);
        }
    }

    void addListItem(std::string_view kind, std::string item) {
        flushTable();
        flushParagraph();
        if (listKind_ != kind) {
            flushList();
            listKind_ = kind;
        }
        listItems_.push_back(std::move(item));
    }

    void emit(std::string block) { blocks_.push_back(std::move(block)); }

    // Table first: rows that form no table become paragraph lines, emitted right after.
    void closePending() {
        flushTable();
        flushParagraph();
        flushList();
    }

    void flushParagraph() {
        if (paragraphLines_.empty())
            return;
        std::string joined;
        for (std::size_t i = 0; i < paragraphLines_.size(); ++i) {
            if (i > 0)
                joined.push_back(' ');
            joined.append(paragraphLines_[i]);
        }
        emit("<p>" + SimpleMarkdownHTMLRenderer::renderInline(joined, options_) + "</p>");
        paragraphLines_.clear();
    }

    void flushList() {
        if (!listKind_.empty() && !listItems_.empty()) {
            std::string html = "<" + listKind_ + ">";
            // Each item in the direction of its own text, its marker on that side.
            for (const std::string& item : listItems_)
                html +=
                    "<li dir=\"auto\">" + SimpleMarkdownHTMLRenderer::renderInline(item, options_) + "</li>";
            emit(html + "</" + listKind_ + ">");
        }
        listItems_.clear();
        listKind_.clear();
    }

    void flushTable() {
        if (tableRows_.empty())
            return;
        std::vector<std::vector<std::string>> rows;
        for (const std::string& row : tableRows_)
            rows.push_back(SimpleMarkdownHTMLRenderer::parseTableRow(row));
        if (rows.size() < 2 || !isSeparatorRow(rows[1])) {
            paragraphLines_.insert(paragraphLines_.end(), tableRows_.begin(), tableRows_.end());
            tableRows_.clear();
            return;
        }
        std::string html = "<table><thead><tr>";
        for (const std::string& cell : rows[0])
            html += "<th>" + SimpleMarkdownHTMLRenderer::renderInline(cell, options_) + "</th>";
        html += "</tr></thead><tbody>";
        for (std::size_t r = 2; r < rows.size(); ++r) {
            html += "<tr>";
            for (const std::string& cell : rows[r])
                html += "<td>" + SimpleMarkdownHTMLRenderer::renderInline(cell, options_) + "</td>";
            html += "</tr>";
        }
        emit(html + "</tbody></table>");
        tableRows_.clear();
    }

    void flushCodeBlock() {
        if (!codeLines_.empty()) {
            std::string code;
            for (std::size_t i = 0; i < codeLines_.size(); ++i) {
                if (i > 0)
                    code.push_back('\n');
                code.append(codeLines_[i]);
            }
            const std::string escaped = SimpleMarkdownHTMLRenderer::escapeHTML(code);
            if (codeLanguage_ == "mermaid")
                emit("<div class=\"mermaid\">" + escaped + "</div>");
            else
                emit("<pre><code>" + escaped + "</code></pre>");
        }
        codeLines_.clear();
        codeLanguage_.clear();
    }

    const SimpleMarkdownHTMLRenderer::Options& options_;
    std::vector<std::string> blocks_;
    std::vector<std::string> paragraphLines_;
    std::vector<std::string> listItems_;
    std::string listKind_; // "", "ul" or "ol"
    std::vector<std::string> tableRows_;
    std::vector<std::string> codeLines_;
    std::string codeLanguage_;
    bool inCodeBlock_ = false;
};

} // namespace

std::string SimpleMarkdownHTMLRenderer::render(std::string_view markdown, const Options& options) {
    return BlockRenderer(options).run(withoutFrontMatter(markdown));
}

std::string_view SimpleMarkdownHTMLRenderer::withoutFrontMatter(std::string_view markdown) {
    const auto lineAt = [&](std::size_t start) {
        const std::size_t end = markdown.find('\n', start);
        std::string_view line = markdown.substr(start, end == std::string_view::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return std::pair{line, end == std::string_view::npos ? markdown.size() : end + 1};
    };
    const auto isField = [](std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos ||
            (colon + 1 < line.size() && line[colon + 1] != ' '))
            return false;
        return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
        });
    };
    auto [first, next] = lineAt(0);
    if (first != "---")
        return markdown;
    bool fields = false;
    while (next < markdown.size()) {
        const auto [line, after] = lineAt(next);
        next = after;
        if (line == "---")
            return fields ? markdown.substr(next) : markdown;
        if (!isField(line))
            return markdown;
        fields = true;
    }
    return markdown;
}

std::string SimpleMarkdownHTMLRenderer::renderInline(std::string_view input, const Options& options) {
    const std::string text = sanitized(input);
    InlineTokens tokens;
    const auto image = [&](const InlineMatch& m) { return tokens.add(imageHTML(m.second, m.first)); };
    const auto allowedImage = [&](const InlineMatch& m) { return isAllowedImage(m.second, options); };

    // Screenshots embedded as data URIs go aside before escaping; the generic image step below
    // would give them the same element. Any other source stays text.
    std::string html = escapeHTML(text);
    html = replaceInline(html, kDataImage, image, allowedImage);
    const TokenPositions afterDataImages(html);
    html = replaceInline(html, kImage, image, [&](const InlineMatch& m) {
        return !afterDataImages.within(m.first) && !afterDataImages.within(m.second) && allowedImage(m);
    });
    const TokenPositions afterImages(html);
    html = replaceInline(
        html, kLink,
        [&](const InlineMatch& m) {
            return tokens.add("<a href=\"" + std::string(m.second) + "\">") + std::string(m.first) + "</a>";
        },
        [&](const InlineMatch& m) { return !afterImages.within(m.second) && isAllowedLink(m.second); });
    html = replaceInline(html, kCodeSpan, [](const InlineMatch& m) { return wrap("code", m.first); });
    html = replaceInline(html, kBold, [](const InlineMatch& m) { return wrap("strong", m.first); });
    html = replaceInline(html, kItalic, [](const InlineMatch& m) { return wrap("em", m.first); });
    return tokens.expand(html);
}

std::string SimpleMarkdownHTMLRenderer::escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out.append("&amp;");
            break;
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        case '"':
            out.append("&quot;");
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::pair<int, std::string>> SimpleMarkdownHTMLRenderer::parseHeading(std::string_view line) {
    const std::size_t hashes = std::min(line.find_first_not_of('#'), line.size());
    if (hashes == 0 || hashes > 6)
        return std::nullopt;
    const std::string_view rest = line.substr(hashes);
    if (rest.empty() || rest.front() != ' ')
        return std::nullopt;
    return std::pair{static_cast<int>(hashes), trimSpacesAndTabs(rest.substr(1))};
}

std::optional<std::string> SimpleMarkdownHTMLRenderer::parseOrderedListItem(std::string_view line) {
    std::size_t digitsEnd = 0;
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(line.size(), INT32_MAX));
    std::int32_t offset = 0;
    while (offset < length) {
        std::int32_t next = offset;
        UChar32 c = 0;
        U8_NEXT(line.data(), next, length, c);
        if (c < 0 || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE)
            break;
        offset = next;
        digitsEnd = static_cast<std::size_t>(next);
    }
    if (digitsEnd == 0 || !line.substr(digitsEnd).starts_with(". "))
        return std::nullopt;
    return trimSpacesAndTabs(line.substr(digitsEnd + 2));
}

std::vector<std::string> SimpleMarkdownHTMLRenderer::parseTableRow(std::string_view row) {
    const std::string_view inner = row.size() < 2 ? std::string_view{} : row.substr(1, row.size() - 2);
    std::vector<std::string> cells = platform::splitOn(inner, "|");
    for (std::string& cell : cells)
        cell = trimSpacesAndTabs(cell);
    return cells;
}

std::string SimpleMarkdownHTMLRenderer::replacePattern(std::string_view pattern, std::string_view text,
                                                       const Transform& transform) {
    std::optional<platform::Regex> regex;
    try {
        regex.emplace(pattern);
    } catch (const platform::RegexError& e) {
        VelnoteLogger::app().error("replacePattern: invalid regex pattern '{}': {}", pattern, e.what());
        return std::string(text);
    }
    std::vector<platform::RegexMatch> matches;
    try {
        matches = regex->findAll(text);
    } catch (const platform::RegexError& e) {
        VelnoteLogger::app().error("replacePattern: matching failed for '{}': {}", pattern, e.what());
        return std::string(text);
    }
    std::vector<platform::TextEdit> edits;
    edits.reserve(matches.size());
    for (const platform::RegexMatch& match : matches) {
        std::vector<std::string> groups;
        for (const auto& group : match.groups)
            groups.push_back(group ? group->text : std::string());
        edits.push_back({match.whole().begin, match.whole().end, transform(groups)});
    }
    return platform::withEdits(text, edits);
}

} // namespace velnote
