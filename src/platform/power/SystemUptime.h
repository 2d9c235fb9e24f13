#pragma once

#include <chrono>

namespace velnote::platform {

// How long the machine has been up, time spent suspended included (CLOCK_BOOTTIME).
std::chrono::nanoseconds systemUptime();

// How long the machine has spent suspended since it started: what CLOCK_BOOTTIME counts and
// CLOCK_MONOTONIC (std::chrono::steady_clock) does not.
std::chrono::nanoseconds timeSuspended();

} // namespace velnote::platform
