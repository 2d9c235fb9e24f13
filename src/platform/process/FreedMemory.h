#pragma once

#include <chrono>

namespace velnote::platform {

// How long after returnFreedMemory() it returns what the threads idle at that moment have given
// back by then, having ended.
inline constexpr std::chrono::seconds kLateFreedMemoryReturn{35};

// Gives the memory the allocator holds free back to the system, now and once more
// `kLateFreedMemoryReturn` later. After a model goes, the allocator keeps what its graphs and
// caches used for the next allocations (hundreds of megabytes after a transcription); an
// application that then sits idle in the tray should not hold them.
void returnFreedMemory();

// Sets the allocator up for an application that returns to idle. Blocks of 1 MiB and more (the engines'
// weights, graph buffers and scratch) are mapped on their own and unmapped when freed, and the free top of
// every arena above 128 KiB goes back to the system. Left to itself, glibc raises that size to the largest
// block freed so far (up to 32 MiB), after which such blocks come from the arena of the thread that asked for
// them, and the free top of a thread's arena is never given back, not even by returnFreedMemory: an idle
// application held over 500 MB of its worker threads' arenas after one session. And one arena per
// four processors, at least two: glibc gives each new thread an arena of its own up to eight per
// processor, and an arena is never freed; what stays allocated in each (a thread's caches, a few
// long-lived objects) holds its pages, about 5 MB over the 56 arenas a session left, and still
// 0.7 MB more over eight arenas than over two once a session's models have gone. Threads take most
// small blocks from caches of their own, so four seldom wait for one arena: on 8 processors a
// session from its stop to its summary and an hour's speaker labels took as long with two arenas
// as with eight (the hour's peak was 10–30 MB higher). Call once, first thing in main, before any
// thread starts.
void tuneAllocator();

} // namespace velnote::platform
