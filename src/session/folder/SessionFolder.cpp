#include "session/folder/SessionFolder.h"

#include "platform/fs/Files.h"

namespace velnote::SessionFolder {

void refuseLinks(const std::filesystem::path& sessionDir, const std::filesystem::path& entry) {
    platform::refuseSymbolicLink(sessionDir);
    std::filesystem::path inside = sessionDir;
    for (const auto& part : entry) {
        inside /= part;
        platform::refuseSymbolicLink(inside);
    }
}

} // namespace velnote::SessionFolder
