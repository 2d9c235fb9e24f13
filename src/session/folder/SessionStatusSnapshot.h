#pragma once

#include "session/config/SessionConfig.h"
#include "session/folder/StepState.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace velnote {

// What the user interface shows of one session folder. Equality covers every
// field, the configuration included.
struct SessionStatusSnapshot {
    enum class OverallStatus { queued, running, done, failed, stopped, pending, damaged };
    static constexpr std::array<OverallStatus, 7> kAllOverallStatuses = {
        OverallStatus::queued,  OverallStatus::running, OverallStatus::done,   OverallStatus::failed,
        OverallStatus::stopped, OverallStatus::pending, OverallStatus::damaged};

    std::filesystem::path id; // the session folder, symbolic links resolved, then made lexically normal
    std::string dirName;      // last component of `id`
    std::chrono::sys_seconds createdAt{};
    StepState transcription;
    StepState diarization;
    StepState summary;
    bool isRunning = false;      // the queue is processing it
    bool isPending = false;      // the queue has it waiting
    bool isClosed = false;       // found in the saved-sessions folder
    bool isMediaDeleted = false; // "mediaFilesDeleted" of its "session.json"
    bool hasLock = false;        // a "session.lock" exists
    bool manuallyStopped = false;
    std::optional<std::string> summaryHeadline;
    std::optional<double> recordingDuration; // seconds
    SessionConfig config;
    // Why the session cannot be read or processed: its "session.json" is damaged or missing, the
    // folder or the file is a symbolic link, the folder cannot be looked into or written. Such a
    // session shows as damaged, with this text, and only its folder is offered; its steps and
    // configuration are the defaults when it could not be read.
    std::optional<std::string> damage;
    // Damaged as recorded audio without a "session.json": a retry processes it as a new session.
    bool recoverable = false;

    bool operator==(const SessionStatusSnapshot&) const = default;
};

} // namespace velnote
