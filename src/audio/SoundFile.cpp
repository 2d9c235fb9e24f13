#include "audio/SoundFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velnote {

SoundFile::SoundFile(platform::FileDescriptor fd, int mode, SF_INFO& info)
    : fd_(std::move(fd)), writing_(mode != SFM_READ) {
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0) {
        error_ = errno;
        return;
    }
    length_ = status.st_size;
    SF_VIRTUAL_IO io{&SoundFile::length, &SoundFile::seek, &SoundFile::read, &SoundFile::write,
                     &SoundFile::tell};
    file_ = sf_open_virtual(&io, mode, &info, this);
}

SoundFile::~SoundFile() {
    if (file_ != nullptr)
        sf_close(file_);
}

bool SoundFile::close() {
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed == 0 && writing_ && error_ == 0 && ::fdatasync(fd_.get()) != 0)
        error_ = errno;
    return closed == 0 && fd_.close() == 0 && error_ == 0;
}

std::string SoundFile::errorText() const {
    return error_ != 0 ? std::system_category().message(error_) : sf_strerror(file_);
}

sf_count_t SoundFile::length(void* self) {
    return static_cast<SoundFile*>(self)->length_;
}

sf_count_t SoundFile::seek(sf_count_t offset, int whence, void* self) {
    auto& file = *static_cast<SoundFile*>(self);
    const sf_count_t base = whence == SEEK_CUR ? file.position_ : whence == SEEK_END ? file.length_ : 0;
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return -1;
    file.position_ = base + offset;
    return file.position_;
}

sf_count_t SoundFile::read(void* out, sf_count_t count, void* self) {
    return static_cast<SoundFile*>(self)->readAt(out, count);
}

sf_count_t SoundFile::write(const void* in, sf_count_t count, void* self) {
    return static_cast<SoundFile*>(self)->writeAt(in, count);
}

sf_count_t SoundFile::tell(void* self) {
    return static_cast<SoundFile*>(self)->position_;
}

// From the cache where it holds the position; a request of a cache's size or more straight into
// the caller's buffer; anything smaller refills the cache first.
sf_count_t SoundFile::readAt(void* out, sf_count_t count) {
    auto* bytes = static_cast<char*>(out);
    sf_count_t done = 0;
    while (done < count) {
        const sf_count_t cached = cacheStart_ + cacheLength_ - position_;
        if (position_ >= cacheStart_ && cached > 0) {
            const sf_count_t n = std::min(count - done, cached);
            std::memcpy(bytes + done, cache_.data() + (position_ - cacheStart_), static_cast<std::size_t>(n));
            done += n;
            position_ += n;
            continue;
        }
        const bool direct = count - done >= kCacheBytes;
        char* target = direct ? bytes + done : cache_.data();
        const sf_count_t wanted = direct ? count - done : kCacheBytes;
        const ssize_t got = ::pread(fd_.get(), target, static_cast<std::size_t>(wanted), position_);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error_ = errno;
        if (got <= 0)
            break;
        if (direct) {
            done += got;
            position_ += got;
        } else {
            cacheStart_ = position_;
            cacheLength_ = got;
        }
    }
    return done;
}

sf_count_t SoundFile::writeAt(const void* in, sf_count_t count) {
    cacheLength_ = 0;
    const auto* bytes = static_cast<const char*>(in);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t put =
            ::pwrite(fd_.get(), bytes + done, static_cast<std::size_t>(count - done), position_);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            error_ = put < 0 ? errno : ENOSPC;
            break;
        }
        done += put;
        position_ += put;
    }
    length_ = std::max(length_, position_);
    return done;
}

} // namespace velnote
