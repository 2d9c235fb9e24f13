#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velnote::platform {

// "file://" URL of a path (made absolute against the current folder first),
// with every byte outside the unreserved set and "/" percent-encoded:
// "/tmp/a b.jpg" gives "file:///tmp/a%20b.jpg".
std::string fileUrl(const std::filesystem::path& path);

// The path a "file://" URL with an empty host names, its %XX escapes decoded; none for any other
// URL, a relative path, or an escape that is cut off, not hexadecimal or spells a NUL.
std::optional<std::filesystem::path> pathOfFileUrl(std::string_view url);

} // namespace velnote::platform
