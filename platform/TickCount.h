#pragma once
// Milliseconds since the system started, wrapping at 32 bits like the classic tick
// count. Used where a varying 32-bit value is wanted, not for timing.
#include <cstdint>

namespace platform {

uint32_t TickCount();

} // namespace platform
