#pragma once
// The two backends of one connection and the one that opened the device.
#include "usb/USBBackendFactory.h"
#include "usb/VrexUSBDevice.h"

#include <memory>

namespace usb {

class USBDeviceSet {
public:
    static constexpr int kDefaultTimeoutMs = 7000;

    // Both backends are made (and so their libraries loaded) here.
    explicit USBDeviceSet(std::shared_ptr<USBBackendFactory> factory = CurrentBackendFactory());
    ~USBDeviceSet();
    USBDeviceSet(const USBDeviceSet&) = delete;
    USBDeviceSet& operator=(const USBDeviceSet&) = delete;

    // Backend selection: fails at once once no backend was ever found; when neither
    // backend is available, hands the one-time message to the CommsErrorSink and
    // latches; else tries the first backend, then the second, and keeps the one
    // whose open succeeded as the current backend.
    bool select(int vendorId, int productId);

    VrexUSBDevice* current = nullptr;  // not owned; null while closed
    std::unique_ptr<VrexUSBDevice> first;
    std::unique_ptr<VrexUSBDevice> second;
    int timeoutMs = kDefaultTimeoutMs;
    bool deviceGone = false;
};

// Clears the process-wide no-backend latch (tests only).
void ResetNoBackendLatchForTests();

} // namespace usb
