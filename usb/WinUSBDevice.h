#pragma once
// The WinUSB-role backend, over libusb-1.0. The maker's devices (its vendor id and
// product ids) stand for the WinUSB device-interface set: the first of them that
// opens is the device, and when it is not the one asked for, open fails.
#include "platform/usb/Libusb1.h"
#include "usb/PartialReadBuffer.h"
#include "usb/VrexUSBDevice.h"

namespace usb {

class WinUSBDevice : public VrexUSBDevice {
public:
    explicit WinUSBDevice(platform::usb1::Library& library = platform::usb1::Library::Real());
    ~WinUSBDevice() override;
    WinUSBDevice(const WinUSBDevice&) = delete;
    WinUSBDevice& operator=(const WinUSBDevice&) = delete;

    int bulkWrite(const uint8_t* data, int length, int timeoutMs) override;
    int bulkRead(uint8_t* buffer, int length, int timeoutMs) override;
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* buffer, int length, int timeoutMs) override;
    bool open(int vendorId, int productId) override;
    bool close(bool deviceGone) override;
    bool isAvailable() override;
    uint16_t getDeviceValue() override;
    int maxPacketSize() const override { return maxPacketSize_; }

    uint8_t inPipe() const { return inPipe_; }
    uint8_t outPipe() const { return outPipe_; }

private:
    int transfer(uint8_t endpoint, uint8_t* data, int length, int timeoutMs);

    platform::usb1::Library& lib_;
    uint8_t inPipe_ = 0;
    uint8_t outPipe_ = 0;
    int maxPacketSize_ = 64;
    libusb_device_handle* handle_ = nullptr;
    bool claimed_ = false;
    libusb_device_descriptor descriptor_{};
    PartialReadBuffer partial_;
};

} // namespace usb
