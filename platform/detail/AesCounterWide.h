#pragma once
// AES-128 in counter mode over wide registers: VAES on 512-bit registers, sixteen
// counter blocks in flight. Makes the same bytes as Crypto++'s CTR_Mode<AES>, which
// counts the whole 16-byte IV as one big-endian number that wraps at the top.
// Compiled for VAES and AVX-512 function by function; call it only where
// AesCounterWideSupported() says so.
#include <cstddef>
#include <cstdint>

namespace platform {
namespace detail {

constexpr std::size_t kAes128Rounds = 10;

// The expanded key. Secret: the holder wipes it after use.
struct alignas(16) Aes128RoundKeys {
    uint8_t bytes[kAes128Rounds + 1][16];
};

// True where the processor (and the system) runs AES-NI, VAES and AVX-512 F/BW.
bool AesCounterWideSupported();

// The standard AES-128 key expansion (with AES-NI).
void ExpandAes128Key(const uint8_t key[16], Aes128RoundKeys& out);

// Xors the keystream that starts at counter block `iv` into `length` bytes at `data`,
// in place. Any length; one read and one write of each byte.
void AesCounterXorWide(const Aes128RoundKeys& keys, const uint8_t iv[16], uint8_t* data,
                       std::size_t length);

} // namespace detail
} // namespace platform
