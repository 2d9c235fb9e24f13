#pragma once

#include <filesystem>
#include <string_view>

namespace velnote::platform {

// One of the application's own helper programs: `name` beside the running program (the installed
// layout), else in the build's program folder (tests and a program run from the build tree).
std::filesystem::path helperProgram(std::string_view name);

} // namespace velnote::platform
