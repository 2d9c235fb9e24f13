#pragma once

// "session.lock": marks that a process is working on a session and in which
// step. Taken by creating the file exclusively (the only test-and-set, across
// threads and processes alike), released by deleting it. A lock is held only
// while the process it names is this application, the very process that took
// it: one whose process is gone or runs another program (its id used again),
// or whose content stays unreadable for 10 seconds, is stale.

#include "platform/concurrency/SystemClock.h"
#include "platform/fs/OpenFolder.h"
#include "platform/json/IsoDate.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velnote {

struct SessionLockContent {
    std::int64_t pid = 0;                  // owner process id
    std::chrono::sys_seconds acquiredAt{}; // when the lock was taken
    std::string step;                      // "start", "transcription", "summary" or any text
    // When the owner process started (platform::processStartTime); absent in locks written before
    // it was recorded, which are judged by the owner's program alone.
    std::optional<std::uint64_t> processStart;

    bool operator==(const SessionLockContent&) const = default;
};

// "pid", "acquiredAt" and "step" required, "processStart" optional; compact JSON on one line.
void to_json(platform::Json& j, const SessionLockContent& c);
void from_json(const platform::Json& j, SessionLockContent& c);

// clearStale()'s refusal of a lock whose holder is alive.
class SessionLockHeldError : public std::runtime_error {
  public:
    explicit SessionLockHeldError(const std::filesystem::path& sessionDir);
};

class SessionLock {
  public:
    SessionLock() = delete;

    // An unreadable lock younger than this may still be being written.
    static constexpr std::chrono::seconds kGracePeriod{10};
    // What this program writes is one short line; anything larger is not a lock of ours.
    static constexpr std::size_t kMaxFileBytes = 64 * 1024;

    // `sessionDir` / "session.lock".
    static std::filesystem::path fileIn(const std::filesystem::path& sessionDir);

    // Creates "session.lock" exclusively (mode 0600) with this process's id and
    // start time, `clock.wallNow()` and `step`. True when this call created the
    // file; false when it exists or cannot be created (folder missing, no
    // permission, the folder a symbolic link). When the content cannot be
    // written whole (a full disk) the file it created is removed and
    // std::system_error thrown.
    static bool acquire(const std::filesystem::path& sessionDir, std::string_view step,
                        const platform::Clock& clock = platform::SystemClock::shared());

    // Deletes the lock whoever owns it. Never throws; failures other than a
    // missing file are logged, as is a session folder that is a symbolic link
    // (nothing is deleted through it).
    static void release(const std::filesystem::path& sessionDir);
    // The same in a session folder the caller opened, wherever it has been moved since.
    static void release(const platform::OpenFolder& session);

    // True when the lock is missing or unreadable (no regular file, a symbolic
    // link, or larger than kMaxFileBytes, included), its owner process does not
    // exist (or is not one this user may signal), runs another program, or
    // started at another time than the lock records; or its content does not
    // decode and the file is at least kGracePeriod old by `clock`, or more than
    // that ahead of it (the clock set back since; birth time where the file
    // system has one, else modification time). A lock this process has no
    // descriptor left to read is not stale.
    static bool isStale(const std::filesystem::path& sessionDir,
                        const platform::Clock& clock = platform::SystemClock::shared());

    // A "session.lock" exists and is not stale: someone is working on the session.
    static bool isHeld(const std::filesystem::path& sessionDir,
                       const platform::Clock& clock = platform::SystemClock::shared());

    // Refuses a held lock (SessionLockHeldError; the lock and "session.json"
    // stay as they are) and a session folder that is a symbolic link
    // (platform::SymbolicLinkError). Otherwise repairs, under
    // SessionMetadataStore::updateLock() and while the stale lock still keeps new runs out,
    // the steps its vanished owner left "running", then releases the lock: a step whose result file
    // exists becomes done (completedAt set to now when missing); a step the
    // process died in for the first time becomes fresh pending or skipped by
    // the configuration, keeping its retry count, with one interrupted run; a
    // step it died in again fails with "the application stopped while loading
    // the model" (when it was loading one) or "the application stopped during
    // the transcription" / "... the summary". Throws the metadata update's
    // error (the lock is gone by then). Only the lock judged stale is deleted:
    // when another caller cleared it meanwhile, nothing is repaired or deleted,
    // and a run that has taken the session since is refused as held.
    static void clearStale(const std::filesystem::path& sessionDir,
                           const platform::Clock& clock = platform::SystemClock::shared());
};

} // namespace velnote
