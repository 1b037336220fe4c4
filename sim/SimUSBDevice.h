#pragma once
// The simulated Kestrix as a USB backend, and the factory that puts it in place of
// the real backends. Both backends of a factory reach the same TransportDevice.
#include "sim/TransportDevice.h"
#include "usb/USBBackendFactory.h"
#include "usb/VrexUSBDevice.h"

#include <memory>

namespace sim {

class SimUSBDevice : public usb::VrexUSBDevice {
public:
    SimUSBDevice(std::shared_ptr<TransportDevice> device, bool available);
    ~SimUSBDevice() override;

    int bulkWrite(const uint8_t* data, int length, int timeoutMs) override;
    int bulkRead(uint8_t* buffer, int length, int timeoutMs) override;
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* buffer, int length, int timeoutMs) override;
    bool open(int vendorId, int productId) override;
    bool close(bool deviceGone) override;
    bool isAvailable() override { return available_; }
    uint16_t getDeviceValue() override { return device_->bcdDevice(); }
    int maxPacketSize() const override { return device_->packetSize(); }

    bool isOpen() const { return open_; }

private:
    std::shared_ptr<TransportDevice> device_;
    bool available_;
    bool open_ = false;
};

class SimBackendFactory : public usb::USBBackendFactory {
public:
    explicit SimBackendFactory(std::shared_ptr<TransportDevice> device,
                               bool firstAvailable = true, bool secondAvailable = true);
    std::unique_ptr<usb::VrexUSBDevice> makeFirst() override;
    std::unique_ptr<usb::VrexUSBDevice> makeSecond() override;

    // The backends made last (owned by the communicator; valid while it lives).
    SimUSBDevice* first() const { return first_; }
    SimUSBDevice* second() const { return second_; }

private:
    std::shared_ptr<TransportDevice> device_;
    bool firstAvailable_;
    bool secondAvailable_;
    SimUSBDevice* first_ = nullptr;
    SimUSBDevice* second_ = nullptr;
};

} // namespace sim
