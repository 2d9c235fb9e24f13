#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <string>

namespace velnote::platform {

// The process's resident memory by owner, read from /proc/self/smaps: each mapped file by its path
// (models the engines map, libraries), the kernel's names for the main heap and stacks ("[heap]",
// "[stack]"), and "anonymous" for the rest (the allocator's thread arenas, large allocations,
// thread stacks). What holds memory once a session is over shows here, not in one figure.
// Dirty pages (written, by this process or one it shares them with) stay until they are freed or
// swapped; the rest of a mapped file's pages are clean copies of the file the kernel drops under
// memory pressure and reads again when touched.
struct ResidentMemory {
    std::map<std::string, std::uint64_t> bytesByOwner;
    std::map<std::string, std::uint64_t> dirtyBytesByOwner;
    std::uint64_t totalBytes = 0;
    std::uint64_t dirtyBytes = 0;

    // The owners holding the most, largest first, as "owner=N MB" joined by ", ", with
    // " (D dirty)" where part of it is clean (for the log).
    std::string largest(std::size_t count) const;
};

// Empty when the file cannot be read (no /proc).
ResidentMemory residentMemory();

// Whether `file` is mapped into the process now (resident or not).
bool isMapped(const std::filesystem::path& file);

// A mapping's first line in /proc/<pid>/maps or smaps: "start-end perms offset dev inode [path]".
struct MappingLine {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::string perms;
    std::string owner; // the path or the kernel's name ("[heap]"), "anonymous" for none
};
std::optional<MappingLine> parseMappingLine(const std::string& line);

// The name a mapping of `file` has there: its path with links resolved.
std::string mappingName(const std::filesystem::path& file);

// Parses the text of an smaps file (for tests and for other processes' files).
ResidentMemory parseSmaps(const std::string& text);
ResidentMemory parseSmaps(std::istream& lines);

} // namespace velnote::platform
