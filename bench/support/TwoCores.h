#pragma once
// A bench on two cores, as `taskset -c 0,1` would run it: the first two cores this
// process may use, for it and everything it starts from then on (an X server, a
// simulator, every thread). Called before any of them starts.
#include <sched.h>

namespace kxbench {

inline void KeepToTwoCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    sched_setaffinity(0, sizeof two, &two);
}

} // namespace kxbench
