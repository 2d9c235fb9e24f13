#pragma once

#include <cstdint>
#include <filesystem>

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

// Drops this process's resident pages of `file` where they are the file's own bytes (its read-only
// mappings that hold no page the process changed): they stay in the kernel's file cache, reclaimed
// as any cached file is rather than as pages in use, and come back from it when next touched. For a
// library whose code ran only for a while (the web engine after its last page), whose pages would
// otherwise count as this process's for good. Unlike the kernel's page-out advice this works for
// files the user may not write, such as system libraries. Returns the bytes of the mappings
// dropped; 0 when the file is not mapped.
std::uint64_t dropUnchangedFilePages(const std::filesystem::path& file);

} // namespace velnote::platform
