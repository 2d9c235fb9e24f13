#include "platform/process/HelperProgram.h"

#include "platform/process/ProcessIdentity.h"

namespace velnote::platform {

std::filesystem::path installedElseBuilt(const std::filesystem::path& program,
                                         const std::filesystem::path& relative,
                                         const std::filesystem::path& built) {
    const std::filesystem::path installed = (program.parent_path() / relative).lexically_normal();
    std::error_code error;
    return program.is_absolute() && std::filesystem::is_regular_file(installed, error) ? installed : built;
}

std::filesystem::path helperProgram(std::string_view name) {
    return installedElseBuilt(programBehind("/proc/self/exe").value_or(""), name,
                              std::filesystem::path(VELNOTE_BUILD_PROGRAM_DIR) / name);
}

} // namespace velnote::platform
