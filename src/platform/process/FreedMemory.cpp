#include "platform/process/FreedMemory.h"

#include <malloc.h>

namespace velnote::platform {

void returnFreedMemory() {
    ::malloc_trim(0);
}

} // namespace velnote::platform
