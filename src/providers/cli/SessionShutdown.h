#pragma once

#include "platform/process/ChildProcess.h"
#include "providers/cli/ReplySlot.h"

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

// How a session that keeps a tool running between turns comes to its end, for the sessions'
// stop() and their readers.
namespace velnote {

// Under the session's mutex: the session no longer runs and its waiting turn fails with terminated.
void markSessionEnded(bool& isRunning, ReplySlot& pending);

// Under the session's mutex: starts the reader on `loop`. When no thread can be had, the tool
// `command` is ended and ProcessLaunchError thrown, as for a tool that could not be started.
void startReader(std::jthread& reader, std::unique_ptr<platform::ChildProcess>& process,
                 const std::string& command, std::function<void(std::stop_token)> loop);

// Stops the session's reader, kills its tool, joins the reader, marks the session ended under `mutex` and
// takes the tool, which is reaped after the lock is released.
void stopSession(std::jthread& reader, std::mutex& mutex, bool& isRunning, ReplySlot& pending,
                 std::unique_ptr<platform::ChildProcess>& process);

} // namespace velnote
