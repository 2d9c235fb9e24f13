#include "context/activity/ActivityLogFile.h"

#include "platform/fs/Files.h"
#include "session/VelnoteLogger.h"

namespace velnote {

void ActivityLogFile::append(std::string line) {
    held_.push_back(std::move(line));
    if (held_.size() > kMaxHeldLines) {
        held_.pop_front();
        VelnoteLogger::app().error("{}: dropped the oldest line that could not be written",
                                   file_.filename().string());
    }
    std::string lines;
    for (const std::string& held : held_)
        lines += held + "\n";
    platform::appendLines(file_, lines);
    held_.clear();
}

} // namespace velnote
