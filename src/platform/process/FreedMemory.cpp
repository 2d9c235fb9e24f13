#include "platform/process/FreedMemory.h"

#include <algorithm>
#include <malloc.h>
#include <thread>

namespace velnote::platform {

void returnFreedMemory() {
    ::malloc_trim(0);
}

void tuneAllocator() {
    // A fixed size also keeps the trim threshold at its default instead of following it up.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

} // namespace velnote::platform
