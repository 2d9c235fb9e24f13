#include "platform/process/FreedMemory.h"

#include "platform/concurrency/IdleRelease.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/ThreadPool.h"

#include <algorithm>
#include <malloc.h>
#include <thread>

namespace velnote::platform {

static_assert(kLateFreedMemoryReturn > ThreadPool::kIdleLifetime &&
                  kLateFreedMemoryReturn > SerialExecutor::kIdleLifetime,
              "the late return must come after the idle threads have ended");

void returnFreedMemory() {
    ::malloc_trim(0);
    // Each thread keeps a few freed blocks of every small size for itself, and gives them back only
    // as it ends; scattered over the pages a session freed, they keep those pages in use. The
    // threads that are idle now end within their idle lifetime: what they give back then is
    // returned once more.
    static IdleRelease late(kLateFreedMemoryReturn, [] { ::malloc_trim(0); });
    late.restart();
}

void tuneAllocator() {
    // A fixed size also keeps the trim threshold at its default instead of following it up.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(2u, std::thread::hardware_concurrency() / 4)));
}

} // namespace velnote::platform
