/*
 * Backs the performance counter with std::chrono::steady_clock: the frequency is ticks per second
 * from its period, and the counter is its raw tick count.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace platform {

namespace {
using Clock = std::chrono::steady_clock;
}

std::int64_t PerformanceFrequency() {
    return static_cast<std::int64_t>(Clock::period::den / Clock::period::num);
}

std::int64_t PerformanceCounter() {
    return static_cast<std::int64_t>(Clock::now().time_since_epoch().count());
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    // Zero returns at once.
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace platform
