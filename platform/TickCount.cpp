#include "platform/TickCount.h"

#include <time.h>

namespace platform {

uint32_t TickCount() {
    timespec ts{};
    // Boot time counts suspended time too, as the tick count does.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0 && clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

} // namespace platform
