#include "platform/concurrency/CgroupFolders.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace velnote::platform {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);)
        parts.push_back(part);
    return parts;
}

bool names(const std::string& list, const std::string& name) {
    const std::vector<std::string> parts = split(list, ',');
    return std::find(parts.begin(), parts.end(), name) != parts.end();
}

// A cgroup file system mounted with the controller's files: cgroup v2, or v1's for the controller.
struct CgroupMount {
    bool v2 = false;
    std::string root; // the cgroup shown at the mount point
    fs::path mountPoint;
};

std::vector<CgroupMount> cgroupMounts(const fs::path& procSelf, const std::string& v1Controller) {
    std::vector<CgroupMount> mounts;
    std::ifstream file(procSelf / "mountinfo");
    for (std::string line; std::getline(file, line);) {
        const std::vector<std::string> fields = split(line, ' ');
        const auto separator = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || fields.end() - separator < 4)
            continue;
        const std::string& type = separator[1];
        if (type == "cgroup2" || (type == "cgroup" && names(separator[3], v1Controller)))
            mounts.push_back({.v2 = type == "cgroup2", .root = fields[3], .mountPoint = fields[4]});
    }
    return mounts;
}

// The process's cgroup in the v2 hierarchy or in v1's of the controller; empty when it has none.
std::string ownCgroup(const fs::path& procSelf, bool v2, const std::string& v1Controller) {
    std::ifstream file(procSelf / "cgroup");
    for (std::string line; std::getline(file, line);) {
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        if (v2 ? line.starts_with("0::") : names(controllers, v1Controller))
            return line.substr(second + 1);
    }
    return {};
}

fs::path ownFolder(const CgroupMount& mount, const std::string& cgroup) {
    const fs::path top = mount.mountPoint.lexically_normal();
    if (mount.root != "/" && cgroup != mount.root && !cgroup.starts_with(mount.root + "/"))
        return top;
    const std::string below = mount.root == "/" ? cgroup : cgroup.substr(mount.root.size());
    const fs::path relative = fs::path(below).relative_path().lexically_normal();
    if (relative.empty() || *relative.begin() == "..")
        return top;
    return (top / relative).lexically_normal();
}

} // namespace

std::vector<CgroupFolder> cgroupFolders(const fs::path& procSelf, const std::string& v1Controller) {
    std::vector<CgroupFolder> folders;
    for (const CgroupMount& mount : cgroupMounts(procSelf, v1Controller)) {
        const std::string cgroup = ownCgroup(procSelf, mount.v2, v1Controller);
        if (cgroup.empty())
            continue;
        const fs::path top = mount.mountPoint.lexically_normal();
        for (fs::path folder = ownFolder(mount, cgroup);; folder = folder.parent_path()) {
            folders.push_back({.path = folder, .v2 = mount.v2});
            if (folder == top || folder == folder.parent_path())
                break;
        }
    }
    return folders;
}

} // namespace velnote::platform
