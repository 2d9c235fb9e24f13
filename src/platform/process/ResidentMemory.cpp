#include "platform/process/ResidentMemory.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

namespace velnote::platform {
namespace {

// The size of a field line such as "Rss:  12 kB", when `line` is that field.
std::optional<std::uint64_t> fieldBytes(const std::string& line, std::string_view field) {
    if (line.rfind(field, 0) != 0)
        return std::nullopt;
    std::uint64_t kilobytes = 0;
    std::istringstream(line.substr(field.size())) >> kilobytes;
    return kilobytes * 1024;
}

} // namespace

std::optional<MappingLine> parseMappingLine(const std::string& line) {
    std::istringstream in(line);
    std::string range, perms, offset, device, inode;
    if (!(in >> range >> perms >> offset >> device >> inode))
        return std::nullopt;
    const auto dash = range.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    MappingLine mapping;
    const char* const first = range.data();
    const char* const last = first + range.size();
    const auto start = std::from_chars(first, first + dash, mapping.start, 16);
    const auto end = std::from_chars(first + dash + 1, last, mapping.end, 16);
    if (start.ptr != first + dash || start.ec != std::errc() || end.ptr != last || end.ec != std::errc())
        return std::nullopt;
    mapping.perms = perms;
    std::string path;
    std::getline(in, path);
    const auto from = path.find_first_not_of(' ');
    mapping.owner = from == std::string::npos ? std::string("anonymous") : path.substr(from);
    return mapping;
}

ResidentMemory parseSmaps(std::istream& lines) {
    ResidentMemory memory;
    std::string line;
    std::string owner;
    while (std::getline(lines, line)) {
        if (auto found = parseMappingLine(line)) {
            owner = std::move(found->owner);
            continue;
        }
        if (owner.empty())
            continue;
        if (const auto bytes = fieldBytes(line, "Rss:")) {
            memory.bytesByOwner[owner] += *bytes;
            memory.totalBytes += *bytes;
        }
        for (const std::string_view field : {"Private_Dirty:", "Shared_Dirty:"}) {
            if (const auto dirty = fieldBytes(line, field)) {
                memory.dirtyBytesByOwner[owner] += *dirty;
                memory.dirtyBytes += *dirty;
            }
        }
    }
    return memory;
}

ResidentMemory parseSmaps(const std::string& text) {
    std::istringstream lines(text);
    return parseSmaps(lines);
}

// Read a line at a time: the whole text of a large process's file runs to megabytes, and a block
// that size freed after the allocator has been trimmed would stay resident.
ResidentMemory residentMemory() {
    std::ifstream smaps("/proc/self/smaps");
    return parseSmaps(smaps);
}

std::string mappingName(const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(file, error);
    return (error ? file : canonical).string();
}

bool isMapped(const std::filesystem::path& file) {
    const std::string wanted = mappingName(file);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto mapping = parseMappingLine(line);
        if (mapping && mapping->owner == wanted)
            return true;
    }
    return false;
}

std::string ResidentMemory::largest(std::size_t count) const {
    std::vector<std::pair<std::string, std::uint64_t>> owners(bytesByOwner.begin(), bytesByOwner.end());
    std::sort(owners.begin(), owners.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    owners.resize(std::min(count, owners.size()));
    std::string text;
    for (const auto& [owner, bytes] : owners) {
        if (!text.empty())
            text += ", ";
        text += owner + "=" + std::to_string(bytes >> 20) + " MB";
        const auto dirty = dirtyBytesByOwner.find(owner);
        const std::uint64_t ownerDirty = dirty == dirtyBytesByOwner.end() ? 0 : dirty->second;
        if (ownerDirty < bytes)
            text += " (" + std::to_string(ownerDirty >> 20) + " dirty)";
    }
    return text;
}

} // namespace velnote::platform
