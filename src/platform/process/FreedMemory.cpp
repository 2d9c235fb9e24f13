#include "platform/process/FreedMemory.h"

#include <malloc.h>

namespace velnote::platform {

void returnFreedMemory() {
    ::malloc_trim(0);
}

void mapLargeBlocksApart() {
    // A fixed size also keeps the trim threshold at its default instead of following it up.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

} // namespace velnote::platform
