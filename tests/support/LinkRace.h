#pragma once

// What a planted or racing symbolic link must not reach: a witness folder's contents, and a thread
// that keeps swapping an entry for a link to the witness while an operation runs.

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace velnote::testing {

// Where racing tests make their folders: a memory file system when there is one, as a race is
// about names, not about what reaches the disk, and there the sync of every write the hundreds of
// rounds make costs nothing.
inline std::filesystem::path raceFolderParent() {
    const std::filesystem::path memory = "/dev/shm";
    std::error_code ec;
    if (std::filesystem::is_directory(memory, ec) && ::access(memory.c_str(), W_OK | X_OK) == 0)
        return memory;
    return std::filesystem::temp_directory_path();
}

// Every entry below `root` with its type, mode, size and a hash of its bytes.
inline std::map<std::string, std::string> folderContents(const std::filesystem::path& root) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        std::string value = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            value += " " + std::to_string(bytes.size()) + " bytes #" +
                     std::to_string(std::hash<std::string>{}(bytes));
        }
        contents[std::filesystem::relative(entry.path(), root).string()] = value;
    }
    return contents;
}

// While it lives, a thread moves `entry` aside, puts a link to `target` in its place and puts it
// back, over and over. Gone, it leaves `entry` as it found it (or as the operation left it when the
// entry was missing).
class LinkSwapper {
  public:
    LinkSwapper(std::filesystem::path entry, std::filesystem::path target)
        : entry_(std::move(entry)), aside_(entry_.string() + ".aside"), target_(std::move(target)),
          thread_([this](std::stop_token stop) {
              while (!stop.stop_requested())
                  swapOnce();
          }) {}
    ~LinkSwapper() {
        thread_.request_stop();
        thread_.join();
    }
    LinkSwapper(const LinkSwapper&) = delete;
    LinkSwapper& operator=(const LinkSwapper&) = delete;

  private:
    void swapOnce() const {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::rename(entry_, aside_, ec);
        const bool movedAside = !ec;
        fs::create_symlink(target_, entry_, ec);
        sched_yield();
        if (movedAside || fs::is_symlink(fs::symlink_status(entry_, ec))) {
            fs::remove_all(entry_, ec); // the link, or what the operation put there meanwhile
            if (movedAside)
                fs::rename(aside_, entry_, ec);
        }
        sched_yield();
    }

    std::filesystem::path entry_;
    std::filesystem::path aside_;
    std::filesystem::path target_;
    std::jthread thread_;
};

} // namespace velnote::testing
