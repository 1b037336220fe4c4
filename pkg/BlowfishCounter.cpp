/*
 * Produces counter-mode keystream for 16-byte units, either with interleaved scalar Blowfish lanes
 * or with the wide four-piece kernel, fixed by the path chosen at construction. crypt cuts the
 * bytes into runs and hands them to cryptScalar or cryptWide. The wide path feeds pieces of at
 * most 16 units through WideBatch, which needs the byte planes that setKey derives from the
 * cipher's tables, so setKey must come before crypt.
 */
#include "pkg/BlowfishCounter.h"

#include "pkg/detail/BlowfishWide.h"

#include <algorithm>
#include <cstring>

namespace pkg {
namespace {

constexpr size_t kPieceUnits = 16;  // units per piece of the wide kernel
constexpr size_t kPieceBytes = kPieceUnits * BlowfishCounter::kUnitSize;
constexpr int kPieces = 4;          // pieces per kernel call

// Writes the keystream block big-endian into bytes and xors those 8 bytes into both halves of the
// unit; going through memcpy makes the result independent of host byte order and needs no
// alignment.
inline void XorUnit(const uint8_t* in, uint8_t* out, uint32_t left, uint32_t right) {
    const uint8_t ks[8] = {
        uint8_t(left >> 24),  uint8_t(left >> 16),  uint8_t(left >> 8),  uint8_t(left),
        uint8_t(right >> 24), uint8_t(right >> 16), uint8_t(right >> 8), uint8_t(right),
    };
    uint64_t k, a, b;
    std::memcpy(&k, ks, 8);
    std::memcpy(&a, in, 8);
    std::memcpy(&b, in + 8, 8);
    a ^= k;
    b ^= k;
    std::memcpy(out, &a, 8);
    std::memcpy(out + 8, &b, 8);
}

// Collects pieces of up to 16 units and runs the wide kernel on four at a time. A
// piece shorter than 16 units runs in a scratch copy; missing pieces of the last
// call run on zeros and are dropped.
class WideBatch {
public:
    explicit WideBatch(const blowfish::BytePlanes& planes) : planes_(planes) {}

    // Full pieces keep the caller's pointers until the kernel runs. A short piece is copied into
    // scratch now and its result copied back after the run, so the kernel always sees 16 units.
    void add(uint32_t counter, const uint8_t* in, uint8_t* out, size_t units) {
        counter_[count_] = counter;
        if (units == kPieceUnits) {
            in_[count_] = in;
            out_[count_] = out;
            short_[count_] = {nullptr, 0};
        } else {
            std::memcpy(scratch_[count_], in, units * BlowfishCounter::kUnitSize);
            in_[count_] = out_[count_] = scratch_[count_];
            short_[count_] = {out, units * BlowfishCounter::kUnitSize};
        }
        if (++count_ == kPieces)
            run();
    }

    // Must follow the last add, or up to three pending pieces are never processed; unused slots
    // get zeroed scratch so the kernel still receives four valid pieces.
    void flush() {
        if (count_ == 0)
            return;
        for (int j = count_; j < kPieces; ++j) {
            std::memset(scratch_[j], 0, kPieceBytes);
            counter_[j] = 0;
            in_[j] = out_[j] = scratch_[j];
            short_[j] = {nullptr, 0};
        }
        run();
    }

private:
    void run() {
        blowfish::WideXor4(planes_, counter_, in_, out_);
        for (int j = 0; j < count_; ++j)
            if (short_[j].bytes)
                std::memcpy(short_[j].out, scratch_[j], short_[j].bytes);
        count_ = 0;
    }

    struct Short {
        uint8_t* out;
        size_t bytes;
    };
    const blowfish::BytePlanes& planes_;
    int count_ = 0;
    uint32_t counter_[kPieces];
    const uint8_t* in_[kPieces];
    uint8_t* out_[kPieces];
    Short short_[kPieces];
    alignas(64) uint8_t scratch_[kPieces][kPieceBytes];
};

} // namespace

BlowfishCounter::Path BlowfishCounter::Best() {
    return blowfish::WideSupported() ? Path::Wide : Path::Scalar;
}

// Asking for Wide where it is unsupported falls back to Scalar, so planes_ is only ever made on a
// supported Wide path.
BlowfishCounter::BlowfishCounter(Path path) : path_(path == Path::Wide && !blowfish::WideSupported() ? Path::Scalar : path) {}

BlowfishCounter::~BlowfishCounter() = default;

void BlowfishCounter::setKey(const uint8_t* key, size_t length) {
    cipher_.setKey(key, length);
    if (path_ == Path::Wide) {
        if (!planes_)
            planes_ = std::make_unique<blowfish::BytePlanes>();
        blowfish::MakeBytePlanes(cipher_.subkeys(), cipher_.sboxes(), *planes_);
    }
}

void BlowfishCounter::crypt(uint32_t counter, const uint8_t* in, uint8_t* out, size_t bytes,
                            size_t runBytes) const {
    if (bytes == 0)
        return;
    // A runBytes of 0 means one single run. For example, 80 bytes with runBytes 32 use counters c
    // and c+1, then c+32 and c+33, then c+64.
    if (runBytes == 0)
        runBytes = bytes;
    if (path_ == Path::Wide) {
        cryptWide(counter, in, out, bytes, runBytes);
        return;
    }
    for (size_t at = 0; at < bytes; at += runBytes) {
        const size_t n = std::min(runBytes, bytes - at);
        cryptScalar(counter, in + at, out + at, n / kUnitSize);
        counter += static_cast<uint32_t>(runBytes);
    }
}

// For example, 19 units: two 8-lane groups cover counters c to c+15, then c+16 to c+18 run one
// block at a time.
void BlowfishCounter::cryptScalar(uint32_t c, const uint8_t* in, uint8_t* out, size_t units) const {
    constexpr int kLanes = 8;
    size_t u = 0;
    for (; u + kLanes <= units; u += kLanes) {
        uint32_t l[kLanes], r[kLanes];
        cipher_.encryptCounterLanes<kLanes>(c, l, r);
        for (int k = 0; k < kLanes; ++k)
            XorUnit(in + (u + k) * kUnitSize, out + (u + k) * kUnitSize, l[k], r[k]);
        c += kLanes;
    }
    for (; u < units; ++u, ++c) {
        uint32_t l = c, r = c;
        cipher_.encrypt(l, r);
        XorUnit(in + u * kUnitSize, out + u * kUnitSize, l, r);
    }
}

void BlowfishCounter::cryptWide(uint32_t counter, const uint8_t* in, uint8_t* out, size_t bytes,
                                size_t runBytes) const {
    WideBatch batch(*planes_);
    for (size_t at = 0; at < bytes; at += runBytes) {
        const size_t n = std::min(runBytes, bytes - at);
        uint32_t c = counter;
        // A 400-byte run gives a 256-byte piece at counter c and a 144-byte, 9-unit piece at c+16.
        for (size_t off = 0; off < n; off += kPieceBytes) {
            const size_t pieceBytes = std::min(kPieceBytes, n - off);
            batch.add(c, in + at + off, out + at + off, pieceBytes / kUnitSize);
            c += static_cast<uint32_t>(kPieceUnits);
        }
        counter += static_cast<uint32_t>(runBytes);
    }
    batch.flush();
}

} // namespace pkg
