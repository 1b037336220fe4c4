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

namespace kxbench {

// Records the reply packets a real (simulated) device gives to one run of an operation,
// then answers every later run from the recording at no cost: the operation's host
// side can be timed on its own, with replies exactly as the device made them.
class RecordingDevice : public usb::VrexUSBDevice {
public:
    struct Shared {
        bool recording = false;  // else the device's replies pass through unrecorded
        bool replay = false;
        std::vector<uint8_t> current;  // the reply being recorded
        std::shared_ptr<NullReplies> replies = std::make_shared<NullReplies>();
        // Ends the recording: from now on the recorded replies answer.
        void startReplay() {
            if (!current.empty())
                replies->packets.push_back(std::make_shared<std::vector<uint8_t>>(std::move(current)));
            current.clear();
            recording = false;
            replay = true;
        }
    };

    RecordingDevice(std::unique_ptr<usb::VrexUSBDevice> inner, std::shared_ptr<Shared> shared)
        : inner_(std::move(inner)), shared_(std::move(shared)), null_(shared_->replies) {}

    int bulkWrite(const uint8_t* data, int length, int timeoutMs) override {
        if (shared_->replay)
            return length;
        if (shared_->recording && !shared_->current.empty()) {
            shared_->replies->packets.push_back(std::make_shared<std::vector<uint8_t>>(std::move(shared_->current)));
            shared_->current.clear();
        }
        return inner_->bulkWrite(data, length, timeoutMs);
    }
    int bulkRead(uint8_t* buffer, int length, int timeoutMs) override {
        if (shared_->replay)
            return null_.bulkRead(buffer, length, timeoutMs);
        const int r = inner_->bulkRead(buffer, length, timeoutMs);
        if (r > 0 && shared_->recording)
            shared_->current.insert(shared_->current.end(), buffer, buffer + r);
        return r;
    }
    int controlTransfer(uint8_t a, uint8_t b, uint16_t c, uint16_t d, uint8_t* e, int f, int g) override {
        return inner_->controlTransfer(a, b, c, d, e, f, g);
    }
    bool open(int v, int p) override { return inner_->open(v, p); }
    bool close(bool gone) override { return inner_->close(gone); }
    bool isAvailable() override { return inner_->isAvailable(); }
    uint16_t getDeviceValue() override { return inner_->getDeviceValue(); }
    int maxPacketSize() const override { return inner_->maxPacketSize(); }

private:
    std::unique_ptr<usb::VrexUSBDevice> inner_;
    std::shared_ptr<Shared> shared_;
    NullDevice null_;
};

struct RecordingFactory : usb::USBBackendFactory {
    RecordingFactory(std::shared_ptr<usb::USBBackendFactory> i, std::shared_ptr<RecordingDevice::Shared> s)
        : inner(std::move(i)), shared(std::move(s)) {}
    std::unique_ptr<usb::VrexUSBDevice> makeFirst() override {
        auto d = inner->makeFirst();
        return d ? std::make_unique<RecordingDevice>(std::move(d), shared) : nullptr;
    }
    std::unique_ptr<usb::VrexUSBDevice> makeSecond() override {
        auto d = inner->makeSecond();
        return d ? std::make_unique<RecordingDevice>(std::move(d), shared) : nullptr;
    }
    std::shared_ptr<usb::USBBackendFactory> inner;
    std::shared_ptr<RecordingDevice::Shared> shared;
};

} // namespace kxbench
