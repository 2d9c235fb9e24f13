#pragma once

#include <cstddef>
#include <functional>

namespace velnote::platform {

// Calls each(index, worker) for every index below `count` on up to `workers` threads, the caller's
// among them, each taking the next index as it comes free. `worker` tells the threads apart: 0 on
// the caller's, a different number below `workers` on each other, so that each may keep scratch of
// its own. The first error stops the taking and is rethrown once every thread is done.
void onThreads(std::size_t count, std::size_t workers,
               const std::function<void(std::size_t index, std::size_t worker)>& each);

} // namespace velnote::platform
