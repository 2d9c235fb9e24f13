#pragma once

#include <functional>

namespace velnote::platform::ml {

// Sends ggml's own log lines to the engine logger at debug level instead of stderr. Idempotent.
void installGgmlLogger();

// Runs `install`, a call that sets another library's log callback and with it ggml's process-wide
// one (llama.cpp's llama_log_set does both), then gives ggml's lines back to the engine logger.
// So whichever of the two starts first, the other library keeps its own lines and ggml's lines
// keep going to the engine logger. Serialised with installGgmlLogger().
void installLoggerSharingGgml(const std::function<void()>& install);

// Starts this program again with GOMP_SPINCOUNT=10000 when neither it nor OMP_WAIT_POLICY is set (a
// setting of the user's own stays), so that ggml's OpenMP workers spin about a tenth of a
// millisecond between computations before they sleep, instead of the runtime's 3 ms: every thread
// that computes has a team of its own, and with the engine's many windows and decoder steps at once,
// idle teams' spinning took four fifths of a transcription's processor time and the busy threads'
// processors with it. Sleeping at once (OMP_WAIT_POLICY=passive) is no better for a transcription
// and makes llama.cpp's token generation, a barrier at every node of a small graph, about 14 times
// slower. The OpenMP runtime reads the variables once, as the program loads, hence the new start:
// call this first in main, before any other thread. The process keeps its program's name. Returns
// only when nothing is to be done or the new start failed.
void startWithShortSpinningWorkers(char** argv);

// The number of threads a computation uses: the processors this process may use
// (usableProcessorCount).
int defaultThreadCount();

// Ends the OpenMP workers of the calling thread's computations. The runtime keeps the team of every
// thread that ever computed on several threads, asleep, for as long as that thread lives: a pool
// thread that once ran a summary on six threads kept five workers, their stacks and scratch
// buffers, from then on. Called where a thread's model work ends; its next computation starts a
// team again. Does nothing inside a computation.
void endComputeWorkers();

} // namespace velnote::platform::ml
