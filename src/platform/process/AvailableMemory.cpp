#include "platform/process/AvailableMemory.h"

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace velnote::platform {
namespace {

constexpr std::uint64_t kKibibyte = 1024;

// The bytes of a line such as "MemAvailable:   20371804 kB"; nullopt when it says something else.
std::optional<std::uint64_t> bytesOf(const std::string& line) {
    std::istringstream fields(line.substr(line.find(':') + 1));
    std::uint64_t kibibytes = 0;
    std::string unit;
    if (!(fields >> kibibytes >> unit) || unit != "kB" ||
        kibibytes > std::numeric_limits<std::uint64_t>::max() / kKibibyte / 2)
        return std::nullopt;
    return kibibytes * kKibibyte;
}

} // namespace

std::optional<std::uint64_t> availableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    return parseAvailableMemory(meminfo);
}

std::optional<std::uint64_t> parseAvailableMemory(std::istream& meminfo) {
    std::optional<std::uint64_t> available;
    std::uint64_t swap = 0;
    for (std::string line; std::getline(meminfo, line);) {
        if (line.starts_with("MemAvailable:")) {
            if (!(available = bytesOf(line)))
                return std::nullopt;
        } else if (line.starts_with("SwapFree:")) {
            swap = bytesOf(line).value_or(0);
        }
    }
    return available ? std::optional(*available + swap) : std::nullopt;
}

} // namespace velnote::platform
