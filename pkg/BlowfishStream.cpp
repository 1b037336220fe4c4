/*
 * Wraps BlowfishCounter with argument checks and a running counter that each call advances by its
 * length in bytes.
 */
#include "pkg/BlowfishStream.h"

#include <stdexcept>

namespace pkg {

BlowfishStream::BlowfishStream(uint32_t startCounter, const uint8_t* key, size_t keyLength)
    : counter_(startCounter) {
    // The key checks come first because setKey does not check the length itself.
    if (keyLength == 0 || key == nullptr)
        throw std::runtime_error("Incorrect key length");
    if (keyLength > Blowfish::kMaxKeyLength)
        throw std::runtime_error("Cannot use a key greater than 56 bytes.");
    keystream_.setKey(key, keyLength);
}

void BlowfishStream::crypt(uint8_t* data, size_t length) {
    if (data == nullptr || length == 0 || length % kUnitSize != 0)
        throw argument_error("");
    // One run covering the whole length, in place.
    keystream_.crypt(counter_, data, data, length, length);
    counter_ += static_cast<uint32_t>(length);
}

void BlowfishStream::cryptPieces(const uint8_t* in, uint8_t* out, size_t length, size_t pieceBytes) {
    if ((length != 0 && (in == nullptr || out == nullptr)) || length % kUnitSize != 0 || pieceBytes == 0 ||
        pieceBytes % kUnitSize != 0)
        throw argument_error("");
    // A length of 0 reaches BlowfishCounter::crypt, which returns at once, and the counter then
    // grows by 0.
    keystream_.crypt(counter_, in, out, length, pieceBytes);
    counter_ += static_cast<uint32_t>(length);
}

void BlowfishStream::crypt(std::vector<uint8_t>& data) {
    if (data.empty())
        throw std::out_of_range("invalid vector subscript");
    crypt(data.data(), data.size());
}

} // namespace pkg
