#include "platform/ml/networks/ProcessorLoad.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace velnote::platform::ml {

namespace {

int machineProcessorCount() {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

double ownProcessorSeconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0)
        return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

// /proc/stat's first line: the ticks of all processors as user, nice, system, idle, iowait, irq,
// softirq, steal (guest time is inside user already).
ProcessorTimes readProcessorTimes() {
    std::ifstream stat("/proc/stat");
    std::string line;
    if (!std::getline(stat, line) || !line.starts_with("cpu "))
        return {};
    std::istringstream fields(line.substr(4));
    double ticks[8] = {};
    for (double& value : ticks)
        if (!(fields >> value))
            return {};
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (perSecond <= 0)
        return {};
    double total = 0;
    for (const double value : ticks)
        total += value;
    const double second = static_cast<double>(perSecond);
    return {.total = total / second,
            .busy = (total - ticks[3] - ticks[4]) / second,
            .own = ownProcessorSeconds()};
}

int spareProcessors(const ProcessorTimes& before, const ProcessorTimes& after, int machineProcessors) {
    const double total = after.total - before.total;
    if (!(total > 0) || machineProcessors < 1)
        return 0;
    const double wall = total / machineProcessors;
    const double othersBusy = std::max(0.0, (after.busy - before.busy) - (after.own - before.own)) / wall;
    // The machine's figures come in whole ticks and this process's own time exactly, so while this
    // process keeps every processor busy and nothing else runs, a tenth of a second reads up to a
    // quarter of a processor as others' (half of one now and then): a processor counts as spare
    // while others took less than half of it.
    return std::clamp(static_cast<int>(std::ceil(machineProcessors - othersBusy - 0.5)), 0,
                      machineProcessors);
}

int spareProcessorsNow() {
    using Clock = std::chrono::steady_clock;
    constexpr auto kInterval = std::chrono::milliseconds(100);
    static std::mutex mutex;
    static ProcessorTimes last;
    static Clock::time_point lastAt;
    static std::atomic<int> spare{0};
    std::unique_lock lock(mutex, std::try_to_lock);
    if (lock.owns_lock()) {
        const auto now = Clock::now();
        if (lastAt == Clock::time_point{} || now - lastAt >= kInterval) {
            const ProcessorTimes reading = readProcessorTimes();
            if (lastAt != Clock::time_point{})
                spare = spareProcessors(last, reading, machineProcessorCount());
            last = reading;
            lastAt = now;
        }
    }
    return spare;
}

} // namespace velnote::platform::ml
