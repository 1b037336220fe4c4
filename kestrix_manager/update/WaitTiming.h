#pragma once
// How the device waits of the update pass time, and how long they may take. The engine
// polls the device every 100 ms; a device that never leaves or never comes back, or a
// device-side operation whose status stops moving, ends the wait once its limit has
// passed, as a cancel would. Tests put in a sleep that only counts, or short limits.
#include <functional>

namespace kx_funcs {

struct WaitTiming {
    // Sleeps the calling thread for the given milliseconds; empty: the real sleep.
    std::function<void(int milliseconds)> sleep;
    // Waiting for the device to come back (Cancel is shown there, so this is generous).
    int returnLimitMs = 10 * 60 * 1000;
    // Waiting for the device to go after it was told to reboot (Cancel may be hidden).
    int detachLimitMs = 2 * 60 * 1000;
    // A device-side operation whose status stays the same for this long has failed.
    int statusStallMs = 5 * 60 * 1000;
};

// The timing every wait uses; process-wide, set before an update starts.
WaitTiming CurrentWaitTiming();
void SetWaitTiming(WaitTiming timing);
// Sleeps through CurrentWaitTiming().
void WaitSleep(int milliseconds);

// Puts a timing in place for one scope and the previous one back at its end.
class ScopedWaitTiming {
public:
    explicit ScopedWaitTiming(WaitTiming timing);
    ~ScopedWaitTiming();
    ScopedWaitTiming(const ScopedWaitTiming&) = delete;
    ScopedWaitTiming& operator=(const ScopedWaitTiming&) = delete;

private:
    WaitTiming previous_;
};

} // namespace kx_funcs
