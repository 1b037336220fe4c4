#pragma once
// The high-resolution performance counter and the thread pause, on this platform
// a monotonic clock and a sleep of the calling thread.
#include <cstdint>

namespace platform {

// Counts per second of PerformanceCounter.
std::int64_t PerformanceFrequency();
// The current count of a monotonic, high-resolution counter.
std::int64_t PerformanceCounter();
// Blocks the calling thread for the given number of milliseconds.
void SleepMilliseconds(std::uint32_t milliseconds);

} // namespace platform
