#pragma once
// The libusb-win32-role backend, over libusb 0.1 loaded at run time.
#include "platform/usb/Libusb0.h"
#include "usb/PartialReadBuffer.h"
#include "usb/VrexUSBDevice.h"

namespace usb {

class LibUSBDevice : public VrexUSBDevice {
public:
    // Descriptor read and libusb's default time-out for it.
    static constexpr int kDescriptorTimeoutMs = 7000;

    explicit LibUSBDevice(platform::usb0::Library& library = platform::usb0::Library::Real());
    ~LibUSBDevice() override;
    LibUSBDevice(const LibUSBDevice&) = delete;
    LibUSBDevice& operator=(const LibUSBDevice&) = delete;

    int bulkWrite(const uint8_t* data, int length, int timeoutMs) override;
    int bulkRead(uint8_t* buffer, int length, int timeoutMs) override;
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* buffer, int length, int timeoutMs) override;
    // vendorId or productId -1 matches any.
    bool open(int vendorId, int productId) override;
    // With `deviceGone` set the handle is left to the destructor.
    bool close(bool deviceGone) override;
    bool isAvailable() override;
    uint16_t getDeviceValue() override;
    int maxPacketSize() const override { return maxPacketSize_; }

    int inEndpoint() const { return inEndpoint_; }
    int outEndpoint() const { return outEndpoint_; }

private:
    bool openDevice(struct usb_device* device);
    bool releaseDevice(bool keep);

    platform::usb0::Library& lib_;
    int inEndpoint_ = 0;
    int outEndpoint_ = 0;
    int maxPacketSize_ = 64;
    struct usb_device* device_ = nullptr;
    usb_dev_handle* handle_ = nullptr;
    int interface_ = 0;
    PartialReadBuffer partial_;
};

} // namespace usb
