#pragma once

#include <cstddef>
#include <pthread.h>

namespace velnote::testing {

// While it lives, no new thread can start: every thread's stack is made larger than the address
// space, so pthread_create fails with EAGAIN, as it does when the system's threads run out.
class ThreadsExhausted {
  public:
    ThreadsExhausted() {
        ::pthread_getattr_default_np(&previous_);
        pthread_attr_t huge;
        ::pthread_attr_init(&huge);
        ::pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
        ::pthread_setattr_default_np(&huge);
        ::pthread_attr_destroy(&huge);
    }
    ~ThreadsExhausted() {
        ::pthread_setattr_default_np(&previous_);
        ::pthread_attr_destroy(&previous_);
    }
    ThreadsExhausted(const ThreadsExhausted&) = delete;
    ThreadsExhausted& operator=(const ThreadsExhausted&) = delete;

  private:
    pthread_attr_t previous_{};
};

} // namespace velnote::testing
