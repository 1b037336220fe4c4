#pragma once
// WinUSB's partial reads on top of libusb. The communicator asks for odd sizes
// (2041, 2035, the rest of a reply); libusb fails a read that is not a whole number
// of packets when the device sends more. So a read of an odd size fetches whole
// packets into a holding buffer, hands out what was asked, and serves the rest to
// the next reads before the device is asked again.
#include <cstdint>
#include <functional>
#include <vector>

namespace usb {

class PartialReadBuffer {
public:
    // One device read into (buffer, length): bytes read or a negative code.
    using Transfer = std::function<int(uint8_t* buffer, int length)>;

    int read(uint8_t* out, int length, int packetSize, const Transfer& transfer);
    // Drops held bytes (the device was closed).
    void clear();
    size_t held() const { return held_.size() - pos_; }

private:
    std::vector<uint8_t> held_;
    size_t pos_ = 0;
};

} // namespace usb
