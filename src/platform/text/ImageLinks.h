#pragma once

#include <string_view>
#include <vector>

namespace velnote::platform {

// A Markdown image link "![alt](target)" as found in a text, each part a view into that text: the
// whole link, its alt text and its target without the prefix it was searched with.
struct ImageLink {
    std::string_view whole;
    std::string_view alt;
    std::string_view target;
};

// The image links of `text` in text order, as the pattern !\[([^\]]*)\]\(P([^)]+)\) finds them
// with P = `targetPrefix`: an alt text without "]", then "](", the prefix and a target of at least
// one character without ")". With `spaceEndsTarget`, a target holding white space makes no link
// ([^)\s]+ in place of [^)]+). Reads the text once, however many "![" it holds.
std::vector<ImageLink> imageLinks(std::string_view text, std::string_view targetPrefix = {},
                                  bool spaceEndsTarget = false);

} // namespace velnote::platform
