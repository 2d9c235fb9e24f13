#include "platform/process/HelperProgram.h"

namespace velnote::platform {

std::filesystem::path helperProgram(std::string_view name) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && std::filesystem::is_regular_file(self.parent_path() / name, error))
        return self.parent_path() / name;
    return std::filesystem::path(VELNOTE_BUILD_PROGRAM_DIR) / name;
}

} // namespace velnote::platform
