#pragma once

#include <cstdint>
#include <istream>
#include <optional>

namespace velnote::platform {

// The memory the system can give before it must kill a process for want of it: MemAvailable of
// /proc/meminfo plus the free swap (SwapFree), in bytes. std::nullopt when the file cannot be read
// or gives no MemAvailable (a kernel before 3.14).
std::optional<std::uint64_t> availableMemory();

// The same figure from the text of a meminfo file.
std::optional<std::uint64_t> parseAvailableMemory(std::istream& meminfo);

} // namespace velnote::platform
