#include "platform/detail/AesCounterWide.h"

#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KX_AES_WIDE 1
// Only the functions marked so use the wide instructions; the rest of the program
// stays plain x86-64.
#define KX_AESNI_TARGET __attribute__((target("aes,sse2")))
#define KX_VAES_TARGET __attribute__((target("aes,vaes,avx512f,avx512bw")))
#endif

namespace platform {
namespace detail {

#ifdef KX_AES_WIDE
namespace {

// Four counter blocks per 512-bit register, four registers in flight so that each
// round's latency hides behind the others. Measured on Zen 4: twice the rate of the
// same kernel on 256-bit registers; two or eight registers in flight are no faster.
constexpr int kWays = 4;
constexpr std::size_t kStep = 64;  // bytes per register
constexpr std::size_t kChunk = kWays * kStep;

// The 128-bit counter as two native halves.
struct Counter {
    uint64_t hi;
    uint64_t lo;

    void advance(uint64_t blocks) {
        const uint64_t before = lo;
        lo += blocks;
        if (lo < before)
            ++hi;  // wraps from all ones to zero like the library does
    }
};

uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

void StoreBigEndian64(uint64_t v, uint8_t* p) {
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}

// One 128-bit value in all four lanes. (The plain broadcast intrinsic trips a false
// "uninitialized" warning in this compiler's headers.)
KX_VAES_TARGET inline __m512i InAllLanes(__m128i v) {
    return _mm512_maskz_broadcast_i32x4(0xffff, v);
}

// The counter blocks of `Groups` registers starting at `c`, in the byte order AES
// reads. Where the low half cannot carry inside them, one vector add per register;
// elsewhere (once in 2^64 blocks) block by block.
template <int Groups>
KX_VAES_TARGET inline void MakeCounters(const Counter& c, __m512i (&out)[Groups]) {
    constexpr uint64_t kBlocks = Groups * 4;
    // Reverses the bytes of each 128-bit lane: native (lo, hi) to big-endian.
    const __m512i swap = InAllLanes(
        _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    if (c.lo <= UINT64_MAX - (kBlocks - 1)) {
        const __m512i base = _mm512_add_epi64(
            InAllLanes(_mm_set_epi64x(static_cast<long long>(c.hi), static_cast<long long>(c.lo))),
            _mm512_set_epi64(0, 3, 0, 2, 0, 1, 0, 0));
#pragma GCC unroll 16
        for (int g = 0; g < Groups; ++g) {
            const long long k = 4 * g;
            out[g] = _mm512_shuffle_epi8(_mm512_add_epi64(base, _mm512_set_epi64(0, k, 0, k, 0, k, 0, k)), swap);
        }
        return;
    }
    alignas(64) uint8_t blocks[Groups * kStep];
    Counter k = c;
    for (uint64_t i = 0; i < kBlocks; ++i, k.advance(1)) {
        StoreBigEndian64(k.hi, blocks + 16 * i);
        StoreBigEndian64(k.lo, blocks + 16 * i + 8);
    }
#pragma GCC unroll 16
    for (int g = 0; g < Groups; ++g)
        out[g] = _mm512_load_si512(blocks + g * kStep);
}

template <int Groups>
KX_VAES_TARGET inline void Encipher(const __m512i (&rk)[kAes128Rounds + 1], __m512i (&x)[Groups]) {
#pragma GCC unroll 16
    for (int g = 0; g < Groups; ++g)
        x[g] = _mm512_xor_si512(x[g], rk[0]);
#pragma GCC unroll 16
    for (std::size_t r = 1; r < kAes128Rounds; ++r)
#pragma GCC unroll 16
        for (int g = 0; g < Groups; ++g)
            x[g] = _mm512_aesenc_epi128(x[g], rk[r]);
#pragma GCC unroll 16
    for (int g = 0; g < Groups; ++g)
        x[g] = _mm512_aesenclast_epi128(x[g], rk[kAes128Rounds]);
}

KX_AESNI_TARGET inline __m128i ExpandStep(__m128i key, __m128i assist) {
    assist = _mm_shuffle_epi32(assist, 0xff);
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, assist);
}

} // namespace

// Asked of the processor itself: not every compiler that builds this knows "vaes" as a
// feature name for its built-in check.
bool AesCounterWideSupported() {
    static const bool can = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return false;
        const bool aes = (c & (1u << 25)) != 0;
        const bool osSavesState = (c & (1u << 27)) != 0;
        if (!aes || !osSavesState || !__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        const bool avx512f = (b & (1u << 16)) != 0;
        const bool avx512bw = (b & (1u << 30)) != 0;
        const bool vaes = (c & (1u << 9)) != 0;
        if (!avx512f || !avx512bw || !vaes)
            return false;
        // The system must keep the vector, mask and upper register state across switches.
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        return (lo & 0xE6u) == 0xE6u;
    }();
    return can;
}

KX_AESNI_TARGET void ExpandAes128Key(const uint8_t key[16], Aes128RoundKeys& out) {
    __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    auto* rk = reinterpret_cast<__m128i*>(out.bytes);
    _mm_store_si128(rk + 0, k);
    // The round constant must be an immediate, hence one line per round.
#define KX_AES_ROUND(i, rcon) \
    k = ExpandStep(k, _mm_aeskeygenassist_si128(k, rcon)); \
    _mm_store_si128(rk + i, k)
    KX_AES_ROUND(1, 0x01);
    KX_AES_ROUND(2, 0x02);
    KX_AES_ROUND(3, 0x04);
    KX_AES_ROUND(4, 0x08);
    KX_AES_ROUND(5, 0x10);
    KX_AES_ROUND(6, 0x20);
    KX_AES_ROUND(7, 0x40);
    KX_AES_ROUND(8, 0x80);
    KX_AES_ROUND(9, 0x1b);
    KX_AES_ROUND(10, 0x36);
#undef KX_AES_ROUND
}

KX_VAES_TARGET void AesCounterXorWide(const Aes128RoundKeys& keys, const uint8_t iv[16], uint8_t* data,
                                      std::size_t length) {
    __m512i rk[kAes128Rounds + 1];
#pragma GCC unroll 16
    for (std::size_t r = 0; r <= kAes128Rounds; ++r)
        rk[r] = InAllLanes(_mm_load_si128(reinterpret_cast<const __m128i*>(keys.bytes[r])));
    Counter c{LoadBigEndian64(iv), LoadBigEndian64(iv + 8)};

    for (; length >= kChunk; length -= kChunk, data += kChunk) {
        __m512i x[kWays];
        MakeCounters(c, x);
        Encipher(rk, x);
#pragma GCC unroll 16
        for (int g = 0; g < kWays; ++g) {
            uint8_t* p = data + g * kStep;
            _mm512_storeu_si512(p, _mm512_xor_si512(_mm512_loadu_si512(p), x[g]));
        }
        c.advance(kChunk / 16);
    }
    // The rest, one register at a time; the last one masked to the bytes there are.
    while (length > 0) {
        const std::size_t n = length < kStep ? length : kStep;
        const __mmask64 mask = n == kStep ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
        __m512i x[1];
        MakeCounters(c, x);
        Encipher(rk, x);
        _mm512_mask_storeu_epi8(data, mask, _mm512_xor_si512(_mm512_maskz_loadu_epi8(mask, data), x[0]));
        c.advance(kStep / 16);
        data += n;
        length -= n;
    }
}

#else

// Never called: nothing here runs the wide path, and a silent no-op would leave the
// bytes in the clear.
bool AesCounterWideSupported() { return false; }
void ExpandAes128Key(const uint8_t*, Aes128RoundKeys&) { std::abort(); }
void AesCounterXorWide(const Aes128RoundKeys&, const uint8_t*, uint8_t*, std::size_t) { std::abort(); }

#endif

} // namespace detail
} // namespace platform
