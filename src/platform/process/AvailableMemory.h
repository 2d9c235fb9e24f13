#pragma once

#include <cstdint>
#include <istream>
#include <optional>

namespace velnote::platform {

// The memory the system says it can give without swapping: MemAvailable of /proc/meminfo, in
// bytes. std::nullopt when the file cannot be read or does not say (a kernel before 3.14).
std::optional<std::uint64_t> availableMemory();

// The same figure from the text of a meminfo file.
std::optional<std::uint64_t> parseAvailableMemory(std::istream& meminfo);

} // namespace velnote::platform
