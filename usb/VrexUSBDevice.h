#pragma once
// The one interface through which the device link reaches a USB device. The two real
// backends (WinUSBDevice, LibUSBDevice) and the simulated Kestrix implement it; the
// communicator picks one through a USBBackendFactory.
//
// Results shared by every implementation: a transfer returns the bytes moved (0 or
// more) or a negative code; kTransferTimeout means the transfer timed out,
// kDeviceGone that the device has vanished, kTransferFailed any other failure.
#include <cstdint>

namespace usb {

constexpr int kTransferFailed = -1;
constexpr int kDeviceGone = -5;
constexpr int kTransferTimeout = -116;

class VrexUSBDevice {
public:
    virtual ~VrexUSBDevice() = default;

    virtual int bulkWrite(const uint8_t* data, int length, int timeoutMs) = 0;
    // May return fewer bytes than asked: the rest of a device transfer that did not
    // fit stays for the next read (WinUSB's partial reads).
    virtual int bulkRead(uint8_t* buffer, int length, int timeoutMs) = 0;
    virtual int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                uint16_t index, uint8_t* buffer, int length,
                                int timeoutMs) = 0;
    // True when the device is open and its interface ready.
    virtual bool open(int vendorId, int productId) = 0;
    // `deviceGone`: the device is known to have vanished (a backend may then leave
    // its release to the destructor).
    virtual bool close(bool deviceGone) = 0;
    // True when the backend's library and all its functions could be loaded.
    virtual bool isAvailable() = 0;
    // bcdDevice of the opened device's descriptor.
    virtual uint16_t getDeviceValue() = 0;
    // Maximum packet size of the bulk endpoints chosen at open (64 or 512): the
    // communicator writes in pieces of this size.
    virtual int maxPacketSize() const = 0;
};

} // namespace usb
