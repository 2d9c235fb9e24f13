#include "platform/process/AvailableMemory.h"

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace velnote::platform {

std::optional<std::uint64_t> availableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    return parseAvailableMemory(meminfo);
}

// The line reads "MemAvailable:   20371804 kB".
std::optional<std::uint64_t> parseAvailableMemory(std::istream& meminfo) {
    constexpr std::uint64_t kKibibyte = 1024;
    for (std::string line; std::getline(meminfo, line);) {
        if (!line.starts_with("MemAvailable:"))
            continue;
        std::istringstream fields(line.substr(line.find(':') + 1));
        std::uint64_t kibibytes = 0;
        std::string unit;
        if (!(fields >> kibibytes >> unit) || unit != "kB" ||
            kibibytes > std::numeric_limits<std::uint64_t>::max() / kKibibyte)
            return std::nullopt;
        return kibibytes * kKibibyte;
    }
    return std::nullopt;
}

} // namespace velnote::platform
