#pragma once

// Remembers which damaged files have been reported, each with its size and modification time, so
// that a file that stays damaged is logged once and again only after it changes, however often the
// scans and rebuilds come back to it. Thread-safe.

#include "platform/fs/Files.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace velnote {

class ChangedFileLog {
  public:
    // The one every reader of a "session.json" reports through.
    static ChangedFileLog& sessionMetadata();

    // True when `file` in its present state (a missing file is a state too) has not been reported
    // yet; it counts as reported from now on.
    bool firstReport(const std::filesystem::path& file);
    // `file` reads fine again: a later damage is reported anew.
    void forget(const std::filesystem::path& file);

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::optional<platform::FileStamp>> reported_;
};

} // namespace velnote
