#pragma once
// The two libraries' failure codes in the device link's terms: a time-out is
// kTransferTimeout, a vanished device kDeviceGone, anything else kTransferFailed.
namespace usb {

// libusb-1.0 result (LIBUSB_ERROR_*) of a failed call.
int MapLibusb1Error(int libusbError);
// libusb 0.1 result (-errno on failure; 0 or more is a byte count, kept).
int MapLibusb0Result(int result);

} // namespace usb
