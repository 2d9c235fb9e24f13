#pragma once

#include <filesystem>
#include <string_view>

namespace velnote::platform {

// A file the installation keeps at `relative` to the folder of `program` (an absolute path), where
// it is there; else `built`, the build's copy (tests and a program run from the build tree).
std::filesystem::path installedElseBuilt(const std::filesystem::path& program,
                                         const std::filesystem::path& relative,
                                         const std::filesystem::path& built);

// One of the application's own helper programs: `name` beside the running program (the installed
// layout), else in the build's program folder.
std::filesystem::path helperProgram(std::string_view name);

} // namespace velnote::platform
