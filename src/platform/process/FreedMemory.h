#pragma once

namespace velnote::platform {

// Gives the memory the allocator holds free back to the system. After a model goes, the allocator
// keeps what its graphs and caches used for the next allocations (hundreds of megabytes after a
// transcription); an application that then sits idle in the tray should not hold them.
void returnFreedMemory();

} // namespace velnote::platform
