#include "platform/text/Markers.h"

#include <array>

namespace velnote::platform {

// Built byte by byte, a marker taken off as soon as its last byte arrives. Only ends are ever taken
// off, so what stays before the end never holds a marker, and one that a removal joins is whole
// when its last byte comes. Removing in passes over the text instead took a pass for each layer of
// markers nested in one another, and each removal moved the rest of the text: minutes for a
// megabyte.
std::string withoutMarkers(std::string_view text, const std::vector<std::string>& markers) {
    std::array<std::vector<std::string_view>, 256> endingIn; // by last byte, in the given order
    for (const std::string& marker : markers)
        if (!marker.empty())
            endingIn[static_cast<unsigned char>(marker.back())].push_back(marker);
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text) {
        kept.push_back(c);
        for (const std::string_view marker : endingIn[static_cast<unsigned char>(c)]) {
            if (kept.ends_with(marker)) {
                kept.resize(kept.size() - marker.size());
                break;
            }
        }
    }
    return kept;
}

} // namespace velnote::platform
