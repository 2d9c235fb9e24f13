#pragma once

#include <cstdint>
#include <limits>

namespace velnote::platform {

// a + b, held at the ends of the 64-bit range instead of wrapping: sizes of sparse files (up to
// 2^63 bytes each) and offsets from untrusted files can add up past it.
constexpr std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

} // namespace velnote::platform
