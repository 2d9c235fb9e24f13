#pragma once

#include "platform/fs/FileDescriptor.h"

#include <array>
#include <sndfile.h>
#include <string>

namespace velnote {

// A libsndfile handle on a descriptor of ours, through the library's virtual I/O: the library's
// many small header reads are served from one read, its seeks and length queries from memory, and
// sample reads and writes of a block or more go straight between the caller's buffer and the file.
// On a plain descriptor the library makes some fifty system calls per file before the first
// sample. Not movable: the library keeps its address.
class SoundFile {
  public:
    // `mode` is SFM_READ or SFM_WRITE; `info` as for sf_open. get() is null when the library refuses
    // the file (sf_strerror(nullptr) says why).
    SoundFile(platform::FileDescriptor fd, int mode, SF_INFO& info);
    ~SoundFile();
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    SNDFILE* get() const { return file_; }
    // The file's size in bytes when it was opened, grown by writes.
    sf_count_t size() const { return length_; }

    // Closes the handle (a written file gets its final header, and is on disk when this returns)
    // and the descriptor; false when a write, the sync or either close failed.
    bool close();

    // Why the last open, read or write failed: the system's reason where a call to it failed (the
    // library only sees a short count then), else the library's own.
    std::string errorText() const;
    bool hasSystemError() const { return error_ != 0; }

  private:
    static sf_count_t length(void* self);
    static sf_count_t seek(sf_count_t offset, int whence, void* self);
    static sf_count_t read(void* out, sf_count_t count, void* self);
    static sf_count_t write(const void* in, sf_count_t count, void* self);
    static sf_count_t tell(void* self);

    sf_count_t readAt(void* out, sf_count_t count);
    sf_count_t writeAt(const void* in, sf_count_t count);

    // Covers every header the library reads, so that opening a file costs one read.
    static constexpr sf_count_t kCacheBytes = 4096;

    platform::FileDescriptor fd_;
    bool writing_ = false;
    SNDFILE* file_ = nullptr;
    sf_count_t length_ = 0;
    sf_count_t position_ = 0;
    int error_ = 0; // errno of the last failed system call

    sf_count_t cacheStart_ = 0;
    sf_count_t cacheLength_ = 0;
    std::array<char, kCacheBytes> cache_{};
};

} // namespace velnote
