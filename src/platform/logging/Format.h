#pragma once

#include <cctype>
#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>

namespace velnote::platform {

namespace detail {

// Where the next placeholder starts, its length and, for "{:.Nf}", its number of decimals.
struct Placeholder {
    std::size_t at = std::string_view::npos;
    std::size_t length = 0;
    int decimals = -1;
};

inline Placeholder nextPlaceholder(std::string_view fmt) {
    for (std::size_t at = fmt.find('{'); at != std::string_view::npos; at = fmt.find('{', at + 1)) {
        const std::string_view rest = fmt.substr(at);
        if (rest.starts_with("{}"))
            return {at, 2, -1};
        if (rest.size() >= 6 && rest.starts_with("{:.") &&
            std::isdigit(static_cast<unsigned char>(rest[3])) && rest.substr(4, 2) == "f}")
            return {at, 6, rest[3] - '0'};
    }
    return {};
}

inline void formatInto(std::ostringstream& out, std::string_view fmt) {
    out << fmt;
}

template <typename First, typename... Rest>
void formatInto(std::ostringstream& out, std::string_view fmt, const First& first, const Rest&... rest) {
    const Placeholder next = nextPlaceholder(fmt);
    if (next.at == std::string_view::npos) {
        out << fmt;
        return;
    }
    out << fmt.substr(0, next.at);
    if (next.decimals >= 0) {
        const auto flags = out.flags();
        const auto precision = out.precision(next.decimals);
        out << std::fixed << first;
        out.flags(flags);
        out.precision(precision);
    } else {
        out << first;
    }
    formatInto(out, fmt.substr(next.at + next.length), rest...);
}
} // namespace detail

// Replaces each "{}" in order with the next argument (streamed with <<); "{:.2f}" (any one digit)
// streams it in fixed notation with that many decimals. Surplus placeholders stay as written;
// surplus arguments are dropped.
template <typename... Args> std::string format(std::string_view fmt, const Args&... args) {
    std::ostringstream out;
    detail::formatInto(out, fmt, args...);
    return out.str();
}

} // namespace velnote::platform
