/*
 * Serves held bytes first, passes whole-packet reads straight to the transfer, and rounds any
 * other read up to whole packets, keeping the surplus.
 */
#include "usb/PartialReadBuffer.h"

#include <algorithm>
#include <cstring>

namespace usb {

int PartialReadBuffer::read(uint8_t* out, int length, int packetSize, const Transfer& transfer) {
    if (length <= 0)
        return length == 0 ? transfer(out, 0) : -1;
    if (pos_ < held_.size()) {
        size_t n = std::min(static_cast<size_t>(length), held_.size() - pos_);
        std::memcpy(out, held_.data() + pos_, n);
        pos_ += n;
        if (pos_ == held_.size())
            clear();
        return static_cast<int>(n);
    }
    if (packetSize <= 0 || length % packetSize == 0)
        return transfer(out, length);  // whole packets: straight into the caller's buffer

    // One packet more than the whole packets in length: 2041 with 64-byte packets asks for 2048
    // bytes and holds up to 7.
    const int whole = (length / packetSize + 1) * packetSize;
    held_.resize(static_cast<size_t>(whole));
    int got = transfer(held_.data(), whole);
    if (got <= 0) {
        clear();
        return got;
    }
    size_t n = std::min(static_cast<size_t>(got), static_cast<size_t>(length));
    std::memcpy(out, held_.data(), n);
    held_.resize(static_cast<size_t>(got));
    pos_ = n;
    if (pos_ == held_.size())
        clear();
    return static_cast<int>(n);
}

void PartialReadBuffer::clear() {
    held_.clear();
    pos_ = 0;
}

} // namespace usb
