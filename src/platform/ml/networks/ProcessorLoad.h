#pragma once

namespace velnote::platform::ml {

// Processor time, in seconds summed over the machine's processors: all of it, the busy part (not
// idle, not waiting for input), and this process's own.
struct ProcessorTimes {
    double total = 0;
    double busy = 0;
    double own = 0;
};

// The machine's and this process's processor time now; all zero where the system does not tell.
ProcessorTimes readProcessorTimes();

// The processors of `machineProcessors` that other processes left idle between two readings, one
// counted wherever others took less than half of it: this process's own time counts as free, since
// its computations share the threads among themselves.
// 0 when the readings say nothing (no time passed, or none read).
int spareProcessors(const ProcessorTimes& before, const ProcessorTimes& after, int machineProcessors);

// spareProcessors over the last interval of at least a tenth of a second, read again when that has
// passed; 0 until a first interval has. Safe from any thread: one caller reads at a time, the
// others take the last figure.
int spareProcessorsNow();

} // namespace velnote::platform::ml
