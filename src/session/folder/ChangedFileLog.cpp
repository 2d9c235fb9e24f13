#include "session/folder/ChangedFileLog.h"

namespace velnote {

ChangedFileLog& ChangedFileLog::sessionMetadata() {
    static ChangedFileLog log;
    return log;
}

bool ChangedFileLog::firstReport(const std::filesystem::path& file) {
    const auto stamp = platform::fileStamp(file);
    std::lock_guard lock(mutex_);
    const auto [entry, inserted] = reported_.try_emplace(file.native(), stamp);
    if (inserted)
        return true;
    if (entry->second == stamp)
        return false;
    entry->second = stamp;
    return true;
}

void ChangedFileLog::forget(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    reported_.erase(file.native());
}

} // namespace velnote
