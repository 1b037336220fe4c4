#pragma once
// Blowfish in counter mode: the keystream xored into 16-byte units. Unit i of a run
// starting at counter c uses the counter block (c + i, c + i); both halves being
// equal, one block encipherment gives the 8 bytes that cover the unit twice.
//
// Two ways to make the same bytes, chosen once per process: where the processor
// permutes bytes across 512-bit registers (AVX-512 VBMI), 64 blocks run at once with
// each S-box split into four byte tables, each looked up with two 128-byte permutes;
// elsewhere, interleaved scalar lanes.
#include "pkg/Blowfish.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pkg {

namespace blowfish {
struct BytePlanes;
}

class BlowfishCounter {
public:
    static constexpr size_t kUnitSize = 16;
    enum class Path { Scalar, Wide };

    // The best path this processor runs.
    static Path Best();

    explicit BlowfishCounter(Path path = Best());
    ~BlowfishCounter();
    BlowfishCounter(const BlowfishCounter&) = delete;
    BlowfishCounter& operator=(const BlowfishCounter&) = delete;

    // Key of 1 to Blowfish::kMaxKeyLength bytes (the caller checks the length).
    void setKey(const uint8_t* key, size_t length);

    // Xors the keystream into `bytes` bytes (a multiple of 16) read from `in` and
    // written to `out`, which is `in` itself or does not overlap it. The bytes are cut
    // into runs of `runBytes` (a multiple of 16; the last run may be shorter): run j
    // starts at counter + j * runBytes.
    void crypt(uint32_t counter, const uint8_t* in, uint8_t* out, size_t bytes, size_t runBytes) const;

    Path path() const { return path_; }

private:
    void cryptScalar(uint32_t counter, const uint8_t* in, uint8_t* out, size_t units) const;
    void cryptWide(uint32_t counter, const uint8_t* in, uint8_t* out, size_t bytes, size_t runBytes) const;

    Path path_;
    Blowfish cipher_;
    std::unique_ptr<blowfish::BytePlanes> planes_;  // the wide path's tables
};

} // namespace pkg
