#include "providers/cli/ToolProcess.h"

#include "platform/text/Characters.h"

namespace velnote {

platform::ProcessSpec toolProcessSpec(const std::string& command, const std::vector<std::string>& arguments,
                                      const std::string& path, ToolLookup lookup) {
    platform::ProcessSpec spec;
    if (lookup == ToolLookup::directWhenAbsolute && command.starts_with('/')) {
        spec.executable = command;
    } else {
        spec.executable = "/usr/bin/env";
        spec.arguments.push_back(command);
    }
    for (const std::string& argument : arguments)
        spec.arguments.push_back(platform::withoutNul(argument));
    spec.environment = platform::environmentWith("PATH", platform::withoutNul(path));
    return spec;
}

} // namespace velnote
