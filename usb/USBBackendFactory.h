#pragma once
// The seam through which the device set gets its two backends: the real ones
// (WinUSB role first, libusb role second) or stand-ins such as the simulated Kestrix.
#include "usb/VrexUSBDevice.h"

#include <memory>

namespace usb {

class USBBackendFactory {
public:
    virtual ~USBBackendFactory() = default;
    // The backend tried first (WinUSB role).
    virtual std::unique_ptr<VrexUSBDevice> makeFirst() = 0;
    // The backend tried second (libusb-win32 role).
    virtual std::unique_ptr<VrexUSBDevice> makeSecond() = 0;
};

// WinUSBDevice and LibUSBDevice over the system's libraries.
std::shared_ptr<USBBackendFactory> RealBackendFactory();

// The factory that new communicators use; the real one unless replaced (in test builds,
// the simulated Kestrix process when KX_SIM_SOCKET names its socket). Thread-safe.
std::shared_ptr<USBBackendFactory> CurrentBackendFactory();
// Replaces it (null restores the real one).
void SetBackendFactory(std::shared_ptr<USBBackendFactory> factory);

} // namespace usb
