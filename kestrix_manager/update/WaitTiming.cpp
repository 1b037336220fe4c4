/*
 * Keeps one process-wide wait timing behind a mutex; readers get copies, and ScopedWaitTiming
 * swaps a timing in for its lifetime, then puts the earlier one back.
 */
#include "kestrix_manager/update/WaitTiming.h"

#include "platform/Clock.h"

#include <mutex>

namespace kx_funcs {

namespace {
std::mutex g_mutex;
WaitTiming g_timing;
} // namespace

WaitTiming CurrentWaitTiming() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_timing;
}

void SetWaitTiming(WaitTiming timing) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_timing = std::move(timing);
}

void WaitSleep(int milliseconds) {
    std::function<void(int)> sleep;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The sleep is copied under the lock and called outside it, so a long sleep never blocks
        // anyone setting the timing.
        sleep = g_timing.sleep;
    }
    if (sleep)
        sleep(milliseconds);
    else if (milliseconds > 0)
        platform::SleepMilliseconds(static_cast<uint32_t>(milliseconds));
}

ScopedWaitTiming::ScopedWaitTiming(WaitTiming timing) {
    std::lock_guard<std::mutex> lock(g_mutex);
    previous_ = g_timing;
    g_timing = std::move(timing);
}

ScopedWaitTiming::~ScopedWaitTiming() {
    SetWaitTiming(std::move(previous_));
}

} // namespace kx_funcs
