#pragma once
// The processor time the calling thread has used. A loaded machine does not stretch it
// (a thread waiting for a core uses none), so a bound on what a span of the GUI thread
// used catches work of tens of milliseconds that belongs on a worker, where a bound on
// the time that passed cannot.
#include <chrono>
#include <time.h>

namespace kxtest {

inline std::chrono::nanoseconds ThreadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

inline double Milliseconds(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

} // namespace kxtest
