#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace velnote::testing {

// Checks `done` every 10 ms until it holds or `limit` has passed, and tells whether it held: for
// what a thread of the code under test brings about and nothing announces (a release on a thread of
// its own, memory given back).
inline bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace velnote::testing
