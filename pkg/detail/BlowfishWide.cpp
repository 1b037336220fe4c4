#include "pkg/detail/BlowfishWide.h"

#if defined(__x86_64__) || defined(__i386__)
// GCC 12's AVX-512 headers fill "undefined" registers from themselves, which it then
// reports as uninitialised in every function that inlines them.
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#define KX_BLOWFISH_WIDE 1
#endif

namespace pkg {
namespace blowfish {

void MakeBytePlanes(const uint32_t* p, const uint32_t (*s)[256], BytePlanes& out) {
    for (int box = 0; box < 4; ++box)
        for (int e = 0; e < 256; ++e)
            for (int k = 0; k < 4; ++k)
                out.t[box][k][e] = static_cast<uint8_t>(s[box][e] >> (8 * k));
    for (int i = 0; i < 18; ++i)
        for (int k = 0; k < 4; ++k)
            out.p[i][k] = static_cast<uint8_t>(p[i] >> (8 * k));
}

#ifdef KX_BLOWFISH_WIDE

// 64 blocks side by side, one register per byte of a half: lane j of word.b[k] is
// byte k of block j's half. Additions carry from byte to byte through masks.
#define KX_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#define KX_WIDE_INLINE KX_WIDE_TARGET __attribute__((always_inline)) inline

namespace {

struct Word {
    __m512i b[4];
};

// A 256-entry byte table for 64 indices: entries 0-127 and 128-255 each by one
// two-register permute (index bits 0-6), then bit 7 picks between them.
KX_WIDE_INLINE __m512i Lookup(const uint8_t* table, __m512i index, __mmask64 high) {
    const __m512i low = _mm512_permutex2var_epi8(_mm512_load_si512(table), index, _mm512_load_si512(table + 64));
    const __m512i upper =
        _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), index, _mm512_load_si512(table + 192));
    return _mm512_mask_blend_epi8(high, low, upper);
}

KX_WIDE_INLINE void Box(const BytePlanes& planes, int box, __m512i index, Word& out) {
    const __mmask64 high = _mm512_movepi8_mask(index);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        out.b[k] = Lookup(planes.t[box][k], index, high);
}

// a += b, modulo 2^32 per lane.
KX_WIDE_INLINE void Add(Word& a, const Word& b) {
    const __m512i one = _mm512_set1_epi8(1);
    const __m512i all = _mm512_set1_epi8(-1);
    __m512i sum = _mm512_add_epi8(a.b[0], b.b[0]);
    __mmask64 carry = _mm512_cmplt_epu8_mask(sum, a.b[0]);
    a.b[0] = sum;
#pragma GCC unroll 2
    for (int k = 1; k < 3; ++k) {
        sum = _mm512_add_epi8(a.b[k], b.b[k]);
        const __mmask64 wrapped = _mm512_cmplt_epu8_mask(sum, a.b[k]);
        const __mmask64 rippled = _mm512_mask_cmpeq_epi8_mask(carry, sum, all);
        a.b[k] = _mm512_mask_add_epi8(sum, carry, sum, one);
        carry = _kor_mask64(wrapped, rippled);
    }
    sum = _mm512_add_epi8(a.b[3], b.b[3]);
    a.b[3] = _mm512_mask_add_epi8(sum, carry, sum, one);
}

// half ^= F(x) ^ subkey
KX_WIDE_INLINE void Round(const BytePlanes& planes, const Word& x, Word& half, const uint8_t* subkey) {
    Word f, t;
    Box(planes, 0, x.b[3], f);
    Box(planes, 1, x.b[2], t);
    Add(f, t);
    Box(planes, 2, x.b[1], t);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        f.b[k] = _mm512_xor_si512(f.b[k], t.b[k]);
    Box(planes, 3, x.b[0], t);
    Add(f, t);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        half.b[k] = _mm512_ternarylogic_epi32(half.b[k], f.b[k], _mm512_set1_epi8(static_cast<char>(subkey[k])), 0x96);
}

} // namespace

// Lane 16t + o holds block 4o + t of the 64 (piece o / 4, unit 4 (o % 4) + t): the
// byte interleaving at the end then leaves register o holding units 4o .. 4o + 3
// in order.
KX_WIDE_TARGET void WideXor4(const BytePlanes& planes, const uint32_t* counter, const uint8_t* const* in,
                             uint8_t* const* out) {
    Word l, r;
    {
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter));
        const __m512i base = _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3),
                                                      _mm512_castsi128_si512(starts));
        const __m512i offset = _mm512_add_epi32(base, _mm512_setr_epi32(0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12));
        __m512i c[4];
#pragma GCC unroll 4
        for (int t = 0; t < 4; ++t)
            c[t] = _mm512_add_epi32(offset, _mm512_set1_epi32(t));
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            __m512i v = _mm512_castsi128_si512(_mm512_cvtepi32_epi8(_mm512_srli_epi32(c[0], 8 * k)));
            v = _mm512_inserti32x4(v, _mm512_cvtepi32_epi8(_mm512_srli_epi32(c[1], 8 * k)), 1);
            v = _mm512_inserti32x4(v, _mm512_cvtepi32_epi8(_mm512_srli_epi32(c[2], 8 * k)), 2);
            v = _mm512_inserti32x4(v, _mm512_cvtepi32_epi8(_mm512_srli_epi32(c[3], 8 * k)), 3);
            r.b[k] = v;
            l.b[k] = _mm512_xor_si512(v, _mm512_set1_epi8(static_cast<char>(planes.p[0][k])));
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
        Round(planes, l, r, planes.p[i + 1]);
        Round(planes, r, l, planes.p[i + 2]);
    }
    // The block's output is (r ^ P17, l), each big-endian: bytes 3, 2, 1, 0.
    __m512i L[4], R[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        L[k] = _mm512_xor_si512(r.b[k], _mm512_set1_epi8(static_cast<char>(planes.p[17][k])));
        R[k] = l.b[k];
    }
    const __m512i l32lo = _mm512_unpacklo_epi8(L[3], L[2]), l32hi = _mm512_unpackhi_epi8(L[3], L[2]);
    const __m512i l10lo = _mm512_unpacklo_epi8(L[1], L[0]), l10hi = _mm512_unpackhi_epi8(L[1], L[0]);
    const __m512i r32lo = _mm512_unpacklo_epi8(R[3], R[2]), r32hi = _mm512_unpackhi_epi8(R[3], R[2]);
    const __m512i r10lo = _mm512_unpacklo_epi8(R[1], R[0]), r10hi = _mm512_unpackhi_epi8(R[1], R[0]);
    const __m512i lw[4] = {_mm512_unpacklo_epi16(l32lo, l10lo), _mm512_unpackhi_epi16(l32lo, l10lo),
                           _mm512_unpacklo_epi16(l32hi, l10hi), _mm512_unpackhi_epi16(l32hi, l10hi)};
    const __m512i rw[4] = {_mm512_unpacklo_epi16(r32lo, r10lo), _mm512_unpackhi_epi16(r32lo, r10lo),
                           _mm512_unpacklo_epi16(r32hi, r10hi), _mm512_unpackhi_epi16(r32hi, r10hi)};
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
        const __m512i lo = _mm512_unpacklo_epi32(lw[m], rw[m]);
        const __m512i hi = _mm512_unpackhi_epi32(lw[m], rw[m]);
        const __m512i ks[4] = {_mm512_unpacklo_epi64(lo, lo), _mm512_unpackhi_epi64(lo, lo),
                               _mm512_unpacklo_epi64(hi, hi), _mm512_unpackhi_epi64(hi, hi)};
        // Register 4m + h holds units 4 (4m + h) .. +3: piece m, bytes 64 h ..
#pragma GCC unroll 4
        for (int h = 0; h < 4; ++h) {
            const __m512i data = _mm512_loadu_si512(in[m] + 64 * h);
            _mm512_storeu_si512(out[m] + 64 * h, _mm512_xor_si512(data, ks[h]));
        }
    }
}

bool WideSupported() {
    static const bool can = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi");
    return can;
}

#else

void WideXor4(const BytePlanes&, const uint32_t*, const uint8_t* const*, uint8_t* const*) {}
bool WideSupported() { return false; }

#endif

} // namespace blowfish
} // namespace pkg
