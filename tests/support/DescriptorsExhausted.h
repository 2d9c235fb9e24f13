#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace velnote::testing {

// While it lives, the process can open no new descriptor: the soft limit is lowered to the lowest
// free descriptor number, so open, pipe, socket and the like fail with EMFILE, as they do when a
// long-running process has used up its limit. Those the process holds stay usable.
// UBSan checks an object's dynamic type it has not seen before by writing it to a pipe of its own,
// which fails too, and reports the object as invalid: a test runs the path once before, or makes
// the objects it meets first (a logger made on first use), where descriptors are free.
class DescriptorsExhausted {
  public:
    // `spare`: how many descriptors can still be opened.
    explicit DescriptorsExhausted(int spare = 0) {
        ::getrlimit(RLIMIT_NOFILE, &previous_);
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowestFree);
        rlimit limit = previous_;
        limit.rlim_cur = static_cast<rlim_t>(lowestFree + spare);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~DescriptorsExhausted() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

  private:
    rlimit previous_{};
};

} // namespace velnote::testing
