#include "platform/process/FreedMemory.h"

#include "platform/process/ResidentMemory.h"

#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace velnote::platform {

void returnFreedMemory() {
    ::malloc_trim(0);
}

void mapLargeBlocksApart() {
    // A fixed size also keeps the trim threshold at its default instead of following it up.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

namespace {

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool readOnly = false;
    std::uint64_t ownPages = 0; // pages copied on write: the process's own, not the file's
};

// The mappings of `path` in smaps order.
std::vector<Mapping> mappingsOf(const std::string& path) {
    std::ifstream smaps("/proc/self/smaps");
    std::vector<Mapping> found;
    bool inWanted = false;
    for (std::string line; std::getline(smaps, line);) {
        if (const auto mapping = parseMappingLine(line)) {
            inWanted = mapping->owner == path && mapping->end > mapping->start;
            if (inWanted)
                found.push_back({.start = mapping->start,
                                 .end = mapping->end,
                                 .readOnly = mapping->perms.find('w') == std::string::npos &&
                                             mapping->perms.find('p') != std::string::npos});
        } else if (inWanted && line.starts_with("Anonymous:")) {
            found.back().ownPages = std::strtoull(line.c_str() + 10, nullptr, 10);
        }
    }
    return found;
}

} // namespace

std::uint64_t dropUnchangedFilePages(const std::filesystem::path& file) {
    std::uint64_t dropped = 0;
    for (const Mapping& mapping : mappingsOf(mappingName(file))) {
        // Only where every page is the file's own bytes: a page the process changed (relocations
        // made read-only after loading) would come back as the file's, not as it was.
        if (!mapping.readOnly || mapping.ownPages != 0)
            continue;
        if (::madvise(reinterpret_cast<void*>(mapping.start), mapping.end - mapping.start, MADV_DONTNEED) ==
            0)
            dropped += mapping.end - mapping.start;
    }
    return dropped;
}

} // namespace velnote::platform
