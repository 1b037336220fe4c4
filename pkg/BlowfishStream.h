#pragma once
// Blowfish in counter mode over 16-byte units. Unit i of a call uses the counter
// value c = counter + i: the counter block is c (big-endian) written four times, and
// its encipherment is the unit's keystream. After a call the counter has grown by
// the call's length in bytes, so a new stream made from counter() continues it.
#include "pkg/BlowfishCounter.h"
#include "pkg/StreamEncrypter.h"
#include "pkg/argument_error.h"

namespace pkg {

class BlowfishStream : public StreamEncrypter {
public:
    static constexpr size_t kUnitSize = 16;

    // Throws std::runtime_error for a key of 0 bytes ("Incorrect key length") or of
    // more than 56 ("Cannot use a key greater than 56 bytes.").
    BlowfishStream(uint32_t startCounter, const uint8_t* key, size_t keyLength);
    ~BlowfishStream() override = default;

    // argument_error for a null pointer or a length that is 0 or not a multiple of
    // 16; the counter is then unchanged.
    void crypt(uint8_t* data, size_t length) override;
    // As crypt() on each `pieceBytes` piece of the `length` bytes in turn, reading
    // from `in` and writing to `out` (`in` itself or not overlapping it); the pieces
    // run side by side. argument_error for a null pointer (with bytes to do) or a length or piece size
    // that is not a multiple of 16 (or a piece size of 0).
    void cryptPieces(const uint8_t* in, uint8_t* out, size_t length, size_t pieceBytes);
    // std::out_of_range ("invalid vector subscript") for an empty vector.
    void crypt(std::vector<uint8_t>& data) override;
    virtual uint32_t counter() const { return counter_; }

private:
    uint32_t counter_;
    BlowfishCounter keystream_;
};

} // namespace pkg
