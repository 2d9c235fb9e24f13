#pragma once

namespace basalith {

struct ConcurrencyUtilities {
    // Processors this process may use (its CPU affinity, bounded by a cgroup CPU quota), read anew
    // on each call; at least 1.
    static int activeProcessorCount();
};

} // namespace basalith
