#pragma once

#include <csignal>
#include <sys/resource.h>

namespace velnote::testing {

// A file-size limit makes the writes fail the way a full disk does.
class FileSizeLimit {
  public:
    FileSizeLimit() {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        lift();
        std::signal(SIGXFSZ, previousHandler_);
    }
    void set(rlim_t bytes) {
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    void lift() { ::setrlimit(RLIMIT_FSIZE, &previous_); }

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

} // namespace velnote::testing
