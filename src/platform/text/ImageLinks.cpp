#include "platform/text/ImageLinks.h"

#include "platform/text/Whitespace.h"

#include <string>

namespace velnote::platform {

// One pass: every "![" before the first "]" after it ends its alt text at that same "]", and every
// target of a "]" before the white space (or the end) that stops a target stops there too, so a
// candidate that fails rules out the others up to that point and the search goes on past it (a
// pattern tried at each "![" in turn would read the rest of the text again for each of them).
std::vector<ImageLink> imageLinks(std::string_view text, std::string_view targetPrefix,
                                  bool spaceEndsTarget) {
    const std::string opening = "](" + std::string(targetPrefix);
    std::vector<ImageLink> found;
    for (std::size_t at = text.find("!["); at != std::string_view::npos; at = text.find("![", at)) {
        const std::size_t altEnd = text.find(']', at + 2);
        if (altEnd == std::string_view::npos)
            break;
        if (text.substr(altEnd, opening.size()) != opening) {
            at = altEnd + 1;
            continue;
        }
        const std::size_t targetStart = altEnd + opening.size();
        std::size_t targetEnd = targetStart;
        while (targetEnd < text.size() && text[targetEnd] != ')' &&
               !(spaceEndsTarget && leadingWhitespaceLength(text.substr(targetEnd)) > 0))
            ++targetEnd;
        if (targetEnd == text.size())
            break;
        if (text[targetEnd] != ')') {
            // White space: a "![" after the last "]" before it may still begin a link.
            at = text.substr(0, targetEnd).rfind(']') + 1;
            continue;
        }
        if (targetEnd == targetStart) { // "]()": no target
            at = altEnd + 1;
            continue;
        }
        found.push_back({.whole = text.substr(at, targetEnd + 1 - at),
                         .alt = text.substr(at + 2, altEnd - at - 2),
                         .target = text.substr(targetStart, targetEnd - targetStart)});
        at = targetEnd + 1;
    }
    return found;
}

} // namespace velnote::platform
