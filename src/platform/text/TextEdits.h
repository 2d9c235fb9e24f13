#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velnote::platform {

// A part of a text, bytes [begin, end), and what takes its place.
struct TextEdit {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string replacement;
};

// `text` with every edit made; the edits in text order, none overlapping another, each within the
// text. Built front to back in one pass: replaced in place from the last, each replacement moves
// the whole rest of the text, and a long text of many matches takes its length times their number.
std::string withEdits(std::string_view text, const std::vector<TextEdit>& edits);

} // namespace velnote::platform
