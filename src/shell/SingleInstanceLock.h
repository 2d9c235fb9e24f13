#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace velnote {

// The lock that keeps a second copy of the application from running: a whole-file write record
// lock (fcntl) on ".instance.lock" in the application's data folder, holding the owner's process
// id and a line feed. The descriptor is never closed, so the lock lasts until the process exits,
// and the kernel drops it when the process dies however it ends: a stale file never blocks a
// launch.
//
// Record locks belong to the process: a second acquire() in the same process succeeds again.
// Main thread, once at launch.
class SingleInstanceLock {
  public:
    static constexpr const char* kFileName = ".instance.lock";

    enum class Outcome {
        held,          // the launch goes on
        heldElsewhere, // another process holds it: that instance runs
        unusable,      // no lock can be taken (no folder, a folder or a link in its place, ...)
    };
    struct Result {
        Outcome outcome = Outcome::unusable;
        std::filesystem::path file; // the lock file's path, when there is a folder for it
        std::string problem;        // for `unusable`: why, as the system says it
        // For `unusable`: the data folder itself cannot be made (a file in its path, a folder the
        // user may not write); `file` then names that folder.
        bool folderUnusable = false;
    };

    SingleInstanceLock() = delete;

    // Takes the lock in `appSupportDir` (created when missing; a folder that cannot be made is
    // `unusable` too). Whatever sits at the lock's path
    // (a folder, a symbolic or hard link, anything but a regular file of its own), the launch never
    // goes on unlocked and never writes into it: that is
    // `unusable`, logged with its reason.
    static Result acquire(const std::optional<std::filesystem::path>& appSupportDir);
    // acquire(), tried again while another process holds the lock, until `waitForRelease` has
    // passed: an instance that is quitting gives it up when its process ends.
    static Result acquire(const std::optional<std::filesystem::path>& appSupportDir,
                          std::chrono::milliseconds waitForRelease);

    // What the user is told when the lock is unusable: what is in the way, and what to do.
    static std::string unusableMessage(const Result& result);
    // What the user is told when another process kept the lock and its instance did not answer.
    static std::string unansweredMessage(const Result& result);

    // The descriptor of the held lock; -1 before a successful acquire().
    static int lockFileDescriptor();
};

} // namespace velnote
