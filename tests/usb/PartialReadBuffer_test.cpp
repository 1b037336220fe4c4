// WinUSB's partial reads emulated over whole-packet transfers.
#include "usb/PartialReadBuffer.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

TEST(PartialReadBuffer, OddSizesAskForWholePacketsAndKeepTheRest) {
    std::deque<std::vector<uint8_t>> device = {std::vector<uint8_t>(130, 5), std::vector<uint8_t>(10, 6)};
    std::vector<int> asked;
    // Stands in for the device: it hands out each queued transfer in pieces no larger than asked,
    // and returns the error code once all transfers are used up.
    auto transfer = [&](uint8_t* b, int n) {
        asked.push_back(n);
        if (device.empty())
            return -116;
        auto& t = device.front();
        const size_t k = std::min(t.size(), static_cast<size_t>(n));
        std::copy(t.begin(), t.begin() + static_cast<long>(k), b);
        t.erase(t.begin(), t.begin() + static_cast<long>(k));
        if (t.empty())
            device.pop_front();
        return static_cast<int>(k);
    };
    usb::PartialReadBuffer p;
    std::vector<uint8_t> out(200);
    // A size of 100 is not a multiple of the 64-byte packet, so the request is rounded up to two
    // whole packets. The device gives 128 of its 130 bytes; 100 go out and 28 are held.
    EXPECT_EQ(p.read(out.data(), 100, 64, transfer), 100);  // asks for 128
    EXPECT_EQ(asked.back(), 128);
    EXPECT_EQ(p.held(), 28u);
    EXPECT_EQ(p.read(out.data(), 7, 64, transfer), 7);      // from what is held
    // Only the 21 held bytes come back, and no new transfer is made while any bytes are held.
    EXPECT_EQ(p.read(out.data(), 100, 64, transfer), 21);
    EXPECT_EQ(asked.size(), 1u);
    // The device gives the 2 bytes left of its first transfer, not bytes from the next one.
    EXPECT_EQ(p.read(out.data(), 128, 64, transfer), 2);    // whole packets: straight through
    EXPECT_EQ(p.read(out.data(), 128, 64, transfer), 10);
    EXPECT_EQ(asked.back(), 128);
    // Device errors pass through unchanged once nothing is held.
    EXPECT_EQ(p.read(out.data(), 5, 64, transfer), -116);
    EXPECT_EQ(p.held(), 0u);
}

} // namespace
