#include "platform/text/Characters.h"

#include "platform/text/IcuSupport.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>
#include <vector>

namespace velnote::platform {

namespace {

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

// Character break iterators of this thread not in use. Making one loads and parses ICU's rules,
// which cost more than breaking a whole line of text: each is made once and used again.
class IteratorPool {
  public:
    std::unique_ptr<icu::BreakIterator> take() {
        if (free_.empty()) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::BreakIterator> made(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            throwIfIcuFailed(status, "character break iterator");
            return made;
        }
        std::unique_ptr<icu::BreakIterator> taken = std::move(free_.back());
        free_.pop_back();
        return taken;
    }
    void giveBack(std::unique_ptr<icu::BreakIterator> iterator) {
        // A handful serve any nesting of walks; more would only hold memory.
        if (free_.size() < 4)
            free_.push_back(std::move(iterator));
    }

  private:
    std::vector<std::unique_ptr<icu::BreakIterator>> free_;
};

IteratorPool& iteratorPool() {
    thread_local IteratorPool pool;
    return pool;
}

// Whether the code point at a character boundary ends its character by itself whatever precedes
// it, and lets a character end before it: plain letters, symbols and controls. Not CR (it holds a
// following LF), extending and spacing marks, joiners, prepended marks, Hangul syllable parts,
// regional indicators; for those the cluster rules decide.
bool standsAlone(UChar32 c) {
    if (c < 0x80)
        return c >= 0 && c != '\r';
    const auto kind =
        static_cast<UGraphemeClusterBreak>(u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK));
    return kind == U_GCB_OTHER || kind == U_GCB_CONTROL || kind == U_GCB_LF;
}

// Walks the character boundaries of UTF-8 text. A code point that stands alone between two
// boundaries is a character of its own, so most text is walked code point by code point; the
// break iterator (on a UTF-8 UText, which makes it report byte offsets) is made only where the
// cluster rules have something to decide, and asked for the boundary after the current one.
class CharacterBoundaries {
  public:
    explicit CharacterBoundaries(std::string_view text) : piece_(icuPiece(text)) {}
    ~CharacterBoundaries() {
        if (!breaks_)
            return;
        // Detached from this walk's text, which goes with it.
        UErrorCode status = U_ZERO_ERROR;
        UText* empty = utext_openUTF8(nullptr, "", 0, &status);
        if (U_SUCCESS(status)) {
            breaks_->setText(empty, status);
            utext_close(empty);
            if (U_SUCCESS(status))
                iteratorPool().giveBack(std::move(breaks_));
        }
    }
    CharacterBoundaries(const CharacterBoundaries&) = delete;
    CharacterBoundaries& operator=(const CharacterBoundaries&) = delete;

    // Byte offset just past the next character; std::nullopt at the end.
    std::optional<std::size_t> next() {
        if (offset_ >= piece_.length())
            return std::nullopt;
        int32_t end = offset_;
        UChar32 c = 0;
        U8_NEXT(piece_.data(), end, piece_.length(), c);
        UChar32 following = 0;
        if (end < piece_.length()) {
            int32_t after = end;
            U8_NEXT(piece_.data(), after, piece_.length(), following);
        }
        if (!standsAlone(c) || !standsAlone(following))
            end = iterator().following(offset_);
        offset_ = end;
        return static_cast<std::size_t>(end);
    }

  private:
    icu::BreakIterator& iterator() {
        if (!breaks_) {
            UErrorCode status = U_ZERO_ERROR;
            text_.reset(utext_openUTF8(nullptr, piece_.data(), piece_.length(), &status));
            throwIfIcuFailed(status, "character break iterator");
            breaks_ = iteratorPool().take();
            breaks_->setText(text_.get(), status);
            throwIfIcuFailed(status, "character break iterator");
        }
        return *breaks_;
    }

    icu::StringPiece piece_;
    int32_t offset_ = 0;
    // Declared first so the iterator, which reads it, goes first.
    std::unique_ptr<UText, UTextCloser> text_;
    std::unique_ptr<icu::BreakIterator> breaks_;
};

} // namespace

std::size_t characterCount(std::string_view text) {
    CharacterBoundaries boundaries(text);
    std::size_t count = 0;
    while (boundaries.next()) {
        ++count;
    }
    return count;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
    CharacterBoundaries boundaries(text);
    std::size_t end = 0;
    for (std::size_t taken = 0; taken < count; ++taken) {
        const std::optional<std::size_t> boundary = boundaries.next();
        if (!boundary) {
            break;
        }
        end = *boundary;
    }
    return std::string(text.substr(0, end));
}

std::vector<std::string_view> splitCharacters(std::string_view text) {
    CharacterBoundaries boundaries(text);
    std::vector<std::string_view> characters;
    std::size_t start = 0;
    while (const std::optional<std::size_t> end = boundaries.next()) {
        characters.push_back(text.substr(start, *end - start));
        start = *end;
    }
    return characters;
}

bool isWrittenWithoutSpaces(char32_t c) {
    return c >= 0x2E80 && u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_SCRIPT) != USCRIPT_HANGUL;
}

std::string joinedAsWords(std::string_view first, std::string_view second) {
    if (first.empty() || second.empty())
        return std::string(first) + std::string(second);
    const auto* before = reinterpret_cast<const std::uint8_t*>(first.data());
    auto end = static_cast<std::int32_t>(first.size());
    UChar32 last = 0;
    U8_PREV(before, 0, end, last);
    const auto* after = reinterpret_cast<const std::uint8_t*>(second.data());
    std::int32_t start = 0;
    UChar32 next = 0;
    U8_NEXT(after, start, static_cast<std::int32_t>(second.size()), next);
    const bool unspaced = last >= 0 && next >= 0 && isWrittenWithoutSpaces(static_cast<char32_t>(last)) &&
                          isWrittenWithoutSpaces(static_cast<char32_t>(next));
    return std::string(first) + (unspaced ? "" : " ") + std::string(second);
}

bool allCodePointsIn(std::string_view text, std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
    const icu::StringPiece piece = icuPiece(text);
    int32_t offset = 0;
    while (offset < piece.length()) {
        UChar32 c = 0;
        U8_NEXT(piece.data(), offset, piece.length(), c);
        if (c < 0)
            return false;
        const auto point = static_cast<char32_t>(c);
        if (std::none_of(ranges.begin(), ranges.end(), [point](const auto& range) {
                return point >= range.first && point <= range.second;
            }))
            return false;
    }
    return true;
}

std::optional<std::int64_t> decimalValue(std::string_view text) {
    const icu::StringPiece piece = icuPiece(text);
    if (piece.empty())
        return std::nullopt;
    std::int64_t value = 0;
    int32_t offset = 0;
    while (offset < piece.length()) {
        UChar32 c = 0;
        U8_NEXT(piece.data(), offset, piece.length(), c);
        const std::int32_t digit = c < 0 ? -1 : u_charDigitValue(c); // decimal digits only, not "²"
        if (digit < 0 || value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string withoutNul(std::string text) {
    std::erase(text, '\0');
    return text;
}

bool hasControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f)
            return true;
        // U+0080-U+009F are C2 80 ... C2 9F in UTF-8.
        if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

namespace {

bool reordersText(UChar32 c) {
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

// `text` made valid UTF-8, with each code point for which `replace` gives a text replaced by it.
template <class Replace> std::string replacingCodePoints(std::string_view text, Replace&& replace) {
    const std::string valid = replacingInvalidUtf8(text);
    const icu::StringPiece piece = icuPiece(valid);
    std::string out;
    out.reserve(valid.size());
    int32_t offset = 0;
    while (offset < piece.length()) {
        const int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(piece.data(), offset, piece.length(), c);
        if (const std::optional<std::string> replaced = replace(c))
            out += *replaced;
        else
            out.append(valid, static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start));
    }
    return out;
}

} // namespace

std::string withVisibleControls(std::string_view text) {
    return replacingCodePoints(text, [](UChar32 c) -> std::optional<std::string> {
        const bool control = (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7f && c <= 0x9f);
        if (!control && !reordersText(c))
            return std::nullopt;
        char written[16];
        std::snprintf(written, sizeof written, "\\u{%04X}", static_cast<unsigned>(c));
        return written;
    });
}

std::string withVisibleControlsOnOneLine(std::string_view text) {
    std::string line = withVisibleControls(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\t', ' ');
    return line;
}

std::string withControlsAsSpaces(std::string_view text) {
    return replacingCodePoints(text, [](UChar32 c) -> std::optional<std::string> {
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            return " ";
        return std::nullopt;
    });
}

std::string escapedMarkup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

std::string percentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

std::string percentEncodedPath(std::string_view path) {
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        out += percentEncoded(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos)
            return out;
        out += '/';
        start = slash + 1;
    }
}

std::string replacingNonAlphanumerics(std::string_view text, std::string_view alsoKept,
                                      std::string_view replacement) {
    const icu::StringPiece piece = icuPiece(text);
    constexpr uint32_t kept = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    std::string out;
    int32_t offset = 0;
    while (offset < piece.length()) {
        const int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(piece.data(), offset, piece.length(), c);
        const bool keep =
            c >= 0 && ((U_GET_GC_MASK(c) & kept) != 0 ||
                       (c < 0x80 && alsoKept.find(static_cast<char>(c)) != std::string_view::npos));
        if (keep)
            out.append(
                text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
        else
            out.append(replacement);
    }
    return out;
}

bool isValidUtf8(std::string_view text) {
    const icu::StringPiece piece = icuPiece(text);
    int32_t offset = 0;
    while (offset < piece.length()) {
        UChar32 c = 0;
        U8_NEXT(piece.data(), offset, piece.length(), c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::string replacingInvalidUtf8(std::string_view text) {
    const icu::StringPiece piece = icuPiece(text);
    std::string out;
    out.reserve(text.size());
    int32_t offset = 0;
    while (offset < piece.length()) {
        const int32_t start = offset;
        UChar32 c = 0;
        // U8_NEXT steps over the maximal ill-formed subpart, so each bad sequence is one U+FFFD.
        U8_NEXT(piece.data(), offset, piece.length(), c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.data() + start, static_cast<std::size_t>(offset - start));
    }
    return out;
}

std::string_view withoutUnfinishedCharacter(std::string_view text) {
    std::size_t start = text.size();
    std::size_t continuation = 0;
    while (start > 0 && continuation < 3 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
        --start;
        ++continuation;
    }
    if (start == 0)
        return text;
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    const std::size_t needed = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return needed > continuation + 1 && needed > 1 ? text.substr(0, start - 1) : text;
}

std::string boundedText(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return std::string(text);
    return std::string(withoutUnfinishedCharacter(text.substr(0, maxBytes))) + "…";
}

} // namespace velnote::platform
