#pragma once

namespace velnote::platform {

// Gives the memory the allocator holds free back to the system. After a model goes, the allocator
// keeps what its graphs and caches used for the next allocations (hundreds of megabytes after a
// transcription); an application that then sits idle in the tray should not hold them.
void returnFreedMemory();

// From now on blocks of 1 MiB and more (the engines' weights, graph buffers and scratch) are mapped
// on their own and unmapped when freed, and the free top of every arena above 128 KiB goes back to
// the system. Left to itself, glibc raises that size to the largest block freed so far (up to
// 32 MiB), after which such blocks come from the arena of the thread that asked for them, and the
// free top of a thread's arena is never given back, not even by returnFreedMemory: an idle
// application held over 500 MB of its worker threads' arenas after one session. Call once, first
// thing in main.
void mapLargeBlocksApart();

} // namespace velnote::platform
