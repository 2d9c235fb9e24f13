#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <string>

namespace velnote {

// One of the activity logs written a line at a time ("activity_log.jsonl",
// "foreground_app_log.jsonl"). The lines of an append the disk refuses (a full disk) are held and
// written before the next line, so a passing failure loses none; beyond kMaxHeldLines the oldest
// held lines are dropped, logged. Not thread-safe: each owner appends under its own serialisation.
class ActivityLogFile {
  public:
    static constexpr std::size_t kMaxHeldLines = 1000;

    explicit ActivityLogFile(std::filesystem::path file) : file_(std::move(file)) {}

    // Appends `line` (without its "\n") after the lines held. Throws what platform::appendLines
    // throws, `line` then held with them.
    void append(std::string line);

    const std::filesystem::path& path() const { return file_; }

  private:
    std::filesystem::path file_;
    std::deque<std::string> held_;
};

} // namespace velnote
