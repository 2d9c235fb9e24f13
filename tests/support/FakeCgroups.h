#pragma once

// A copy of /proc/self's cgroup and mountinfo files over a cgroup tree, all in a temporary
// folder, for the readers of cgroup limits.

#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace velnote::testing {

struct FakeCgroups {
    std::string cgroup;                       // /proc/self/cgroup
    std::string mountinfo;                    // "{top}" stands for the fixture's folder
    std::map<std::string, std::string> files; // under the fixture's folder
};

inline void writeFakeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Lays `fake` out in `top` and returns the folder that stands for /proc/self.
inline std::filesystem::path lay(const TempDir& top, const FakeCgroups& fake) {
    std::string mountinfo = fake.mountinfo;
    for (auto at = mountinfo.find("{top}"); at != std::string::npos; at = mountinfo.find("{top}"))
        mountinfo.replace(at, 5, top.path().string());
    writeFakeFile(top / "proc/cgroup", fake.cgroup);
    writeFakeFile(top / "proc/mountinfo", mountinfo);
    for (const auto& [path, text] : fake.files)
        writeFakeFile(top / path, text);
    return top / "proc";
}

constexpr auto kV2Mount = "42 32 0:39 / {top}/v2 rw,relatime - cgroup2 cgroup2 rw\n";
// Cgroup v1 as a container sees it: each controller's mount shows the container's own cgroup.
constexpr auto kV1Mounts = "33 32 0:30 /docker/abc {top}/cpu rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
                           "36 32 0:33 /docker/abc {top}/memory rw,relatime - cgroup cgroup rw,memory\n";
constexpr auto kV1Cgroups = "4:memory:/docker/abc\n2:cpu,cpuacct:/docker/abc\n0::/\n";

} // namespace velnote::testing
