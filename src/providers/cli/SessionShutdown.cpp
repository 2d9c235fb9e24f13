#include "providers/cli/SessionShutdown.h"

#include "providers/cli/CLISessionError.h"

#include <system_error>

namespace velnote {

void markSessionEnded(bool& isRunning, ReplySlot& pending) {
    isRunning = false;
    pending.fail(std::make_exception_ptr(CLISessionError(CLISessionError::Kind::terminated)));
}

void startReader(std::jthread& reader, std::unique_ptr<platform::ChildProcess>& process,
                 const std::string& command, std::function<void(std::stop_token)> loop) {
    try {
        reader = std::jthread(std::move(loop));
    } catch (const std::system_error& e) {
        process.reset(); // kills and reaps the tool
        throw platform::ProcessLaunchError(e.code().value(), command);
    }
}

void stopSession(std::jthread& reader, std::mutex& mutex, bool& isRunning, ReplySlot& pending,
                 std::unique_ptr<platform::ChildProcess>& process) {
    reader.request_stop();
    // A turn or a refusal still being written to a tool that does not read holds the lock or the
    // reader until the write's deadline: killed before the join, the tool ends every write at once.
    if (process)
        process->forceKill();
    if (reader.joinable())
        reader.join();
    std::unique_ptr<platform::ChildProcess> ended;
    {
        std::lock_guard lock(mutex);
        markSessionEnded(isRunning, pending);
        ended = std::move(process);
    }
    // The destructor kills the tool and reaps it.
}

} // namespace velnote
