#pragma once
// A device that costs nothing, so host-side benches time the host alone: it takes
// every write at once and answers reads from reply packets built before the timing
// starts, one after the other (round and round), in transfers of at most 2048 bytes
// as the device sends them.
#include "sim/ReplyEncoder.h"
#include "usb/USBBackendFactory.h"
#include "usb/VrexUSBDevice.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace kxbench {

struct NullReplies {
    using Packet = std::shared_ptr<const std::vector<uint8_t>>;
    std::vector<Packet> packets;
    size_t next = 0;      // packet being served
    uint64_t served = 0;  // its bytes already read

    // The whole packet of `spec` as the simulated device encodes it.
    static Packet Encode(const sim::ReplySpec& spec) {
        sim::ReplyEncoder encoder(spec, 2);
        auto packet = std::make_shared<std::vector<uint8_t>>(encoder.remaining());
        size_t at = 0;
        while (size_t n = encoder.produce(packet->data() + at, packet->size() - at))
            at += n;
        return packet;
    }
};

class NullDevice : public usb::VrexUSBDevice {
public:
    static constexpr uint64_t kTransfer = 2048;

    explicit NullDevice(std::shared_ptr<NullReplies> replies) : replies_(std::move(replies)) {}

    int bulkWrite(const uint8_t*, int length, int) override { return length; }
    int bulkRead(uint8_t* buffer, int length, int) override {
        NullReplies& r = *replies_;
        if (r.packets.empty() || length <= 0)
            return usb::kTransferTimeout;
        const std::vector<uint8_t>& packet = *r.packets[r.next];
        const uint64_t inTransfer = kTransfer - r.served % kTransfer;
        const size_t n = static_cast<size_t>(
            std::min<uint64_t>({static_cast<uint64_t>(length), inTransfer, packet.size() - r.served}));
        std::memcpy(buffer, packet.data() + r.served, n);
        r.served += n;
        if (r.served == packet.size()) {
            r.served = 0;
            r.next = (r.next + 1) % r.packets.size();
        }
        return static_cast<int>(n);
    }
    int controlTransfer(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, int length, int) override {
        return length;
    }
    bool open(int, int) override { return true; }
    bool close(bool) override { return true; }
    bool isAvailable() override { return true; }
    uint16_t getDeviceValue() override { return 0x0100; }
    int maxPacketSize() const override { return 512; }

private:
    std::shared_ptr<NullReplies> replies_;
};

struct NullFactory : usb::USBBackendFactory {
    explicit NullFactory(std::shared_ptr<NullReplies> r) : replies(std::move(r)) {}
    std::unique_ptr<usb::VrexUSBDevice> makeFirst() override { return std::make_unique<NullDevice>(replies); }
    std::unique_ptr<usb::VrexUSBDevice> makeSecond() override { return std::make_unique<NullDevice>(replies); }
    std::shared_ptr<NullReplies> replies;
};

} // namespace kxbench
