#pragma once

#include <cstddef>
#include <cstdint>

namespace velnote {

// Where a reader looked at the buffered live transcript lines: AppState tells from it which of
// them may have changed since, without the reader holding or comparing them.
struct TranscriptLinesMark {
    std::uint64_t replacements = 0; // the lines handed in whole so far
    std::size_t insertions = 0;     // lines inserted since the last of those
    bool operator==(const TranscriptLinesMark&) const = default;
};

} // namespace velnote
