/*
 * Maps libusb-1.0 and libusb 0.1 failures onto the link's three negative codes, so callers see one
 * result set whichever library is in use.
 */
#include "usb/UsbErrorCodes.h"

#include "usb/VrexUSBDevice.h"

#include <libusb-1.0/libusb.h>

#include <cerrno>

namespace usb {

int MapLibusb1Error(int libusbError) {
    switch (libusbError) {
    case LIBUSB_ERROR_TIMEOUT:
        return kTransferTimeout;
    case LIBUSB_ERROR_NO_DEVICE:
        return kDeviceGone;
    default:
        return kTransferFailed;
    }
}

int MapLibusb0Result(int result) {
    if (result >= 0)
        return result;
    // libusb 0.1 reports -errno, so the sign is flipped before the errno values are matched.
    switch (-result) {
    case ETIMEDOUT:
        return kTransferTimeout;
    case ENODEV:
    case ESHUTDOWN:
        return kDeviceGone;
    default:
        return kTransferFailed;
    }
}

} // namespace usb
