#pragma once
// The simulated Kestrix's own CRC-32/JAMCRC (reflected 0xEDB88320, initial
// 0xFFFFFFFF, no final exclusive-or), written apart from the host's so that a fault
// in one is caught by the other.
#include <cstddef>
#include <cstdint>

namespace sim {

constexpr uint32_t kJamCrcInitial = 0xFFFFFFFFu;
uint32_t JamCrc(uint32_t running, const uint8_t* data, size_t size);
inline uint32_t JamCrc(const uint8_t* data, size_t size) { return JamCrc(kJamCrcInitial, data, size); }

void PutBE32(uint8_t* out, uint32_t v);
void PutBE16(uint8_t* out, uint16_t v);
uint32_t GetBE32(const uint8_t* in);

} // namespace sim
