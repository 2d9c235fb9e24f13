#pragma once

#include <cerrno>
#include <sys/types.h>

namespace velnote::platform {

// The first word of velnote-process-guard to the application: the process id of the tool it
// started, or the errno of why it could not start it.
struct GuardReport {
    int error = EIO; // what a guard that ended without a word means
    pid_t pid = -1;
};

} // namespace velnote::platform
