/*
 * Drives a device through libusb 0.1 functions loaded at run time. open scans every bus for a
 * matching vendor and product, opens and claims the first match that allows it, then reopens it
 * after a short pause. openDevice reads the device descriptor to choose the configuration and
 * endpoints, and releaseDevice undoes the claim and closes the handle. Bulk reads pass through the
 * partial-read buffer, so odd-sized reads fetch whole packets, and every transfer result is mapped
 * to the shared error codes. Each transfer returns kTransferFailed while no handle is open.
 */
#include "usb/LibUSBDevice.h"

#include "Util/Stopwatch.h"
#include "usb/EndpointChoice.h"
#include "usb/UsbErrorCodes.h"

namespace usb {

LibUSBDevice::LibUSBDevice(platform::usb0::Library& library) : lib_(library) {
    lib_.available();  // loads the library once per process
}

LibUSBDevice::~LibUSBDevice() {
    if (handle_)
        releaseDevice(false);
}

bool LibUSBDevice::isAvailable() { return lib_.available(); }

bool LibUSBDevice::open(int vendorId, int productId) {
    if (!lib_.available())
        return false;
    releaseDevice(false);  // a handle from an earlier open is not leaked
    const auto& api = lib_.api();
    api.usb_set_debug(0);
    api.usb_init();
    if (api.usb_find_busses() < 0)
        return false;
    int found = api.usb_find_devices();
    // Repeated until a scan reports 0; a negative result from any scan ends the open as a failure.
    while (found > 0)
        found = api.usb_find_devices();
    if (found < 0)
        return false;

    for (struct usb_bus* bus = api.usb_get_busses(); bus; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev; dev = dev->next) {
            const auto& d = dev->descriptor;
            // A value of -1 matches any id; any other value must equal the descriptor field.
            if ((vendorId != -1 && d.idVendor != vendorId) ||
                (productId != -1 && d.idProduct != productId))
                continue;
            // A match that cannot be opened, configured or claimed is skipped. Once one opens, the
            // result of its second open is final, and later matches are not tried.
            if (!openDevice(dev))
                continue;
            // Open it once more after a short pause, as the driver needs a fresh claim.
            releaseDevice(false);
            SleepFor(0, 10);
            return openDevice(dev);
        }
    }
    return false;
}

bool LibUSBDevice::openDevice(struct usb_device* device) {
    const auto& api = lib_.api();
    partial_.clear();
    device_ = device;
    handle_ = api.usb_open(device);
    if (!handle_)
        return false;
    // The standard GET_DESCRIPTOR request for the 18-byte device descriptor; byte 17 of it is
    // bNumConfigurations.
    char descriptor[18] = {};
    int got = api.usb_control_msg(handle_, 0x80, 6, 0x0100, 0, descriptor, sizeof descriptor,
                                  kDescriptorTimeoutMs);
    // A short or failed read gives 0, which ChooseEndpoints maps to configuration 1 with 64-byte
    // packets.
    const int numConfigurations =
        got >= static_cast<int>(sizeof descriptor) ? static_cast<uint8_t>(descriptor[17]) : 0;
    const EndpointChoice ep = ChooseEndpoints(numConfigurations);  // unreadable: configuration 1
    if (api.usb_set_configuration(handle_, ep.configuration) != 0) {
        releaseDevice(false);
        return false;
    }
    // The endpoints are only adopted once the configuration has been accepted.
    inEndpoint_ = ep.inEndpoint;
    outEndpoint_ = ep.outEndpoint;
    maxPacketSize_ = ep.packetSize;
    if (api.usb_claim_interface(handle_, interface_) != 0) {
        releaseDevice(false);
        return false;
    }
    return true;
}

bool LibUSBDevice::releaseDevice(bool keep) {
    // With keep set, or with no handle, nothing is released and true is returned. close passes
    // deviceGone as keep, so a vanished device's handle stays open until the destructor releases
    // it with keep false.
    if (keep || !handle_)
        return true;
    const auto& api = lib_.api();
    // The return value reports only whether the interface release succeeded; the handle is closed
    // in either case.
    bool released = api.usb_release_interface(handle_, interface_) == 0;
    // Always closed here: an unclosed handle is a leaked file descriptor on Linux.
    api.usb_close(handle_);
    handle_ = nullptr;
    // Held read-ahead bytes belong to the closed handle, so they are dropped with it.
    partial_.clear();
    return released;
}

bool LibUSBDevice::close(bool deviceGone) {
    if (!handle_)
        return false;
    return releaseDevice(deviceGone);
}

uint16_t LibUSBDevice::getDeviceValue() {
    // device_ is set before usb_open is tried and is not cleared on release, so this gives the
    // bcdDevice of the last device opened or tried, and 0 only before any attempt.
    return device_ ? device_->descriptor.bcdDevice : 0;
}

int LibUSBDevice::bulkRead(uint8_t* buffer, int length, int timeoutMs) {
    if (!handle_)
        return kTransferFailed;
    // The partial buffer splits odd-sized reads into whole packets of maxPacketSize_, and each
    // underlying read is mapped to the shared codes.
    return partial_.read(buffer, length, maxPacketSize_, [&](uint8_t* b, int n) {
        return MapLibusb0Result(lib_.api().usb_bulk_read(handle_, inEndpoint_,
                                                         reinterpret_cast<char*>(b), n, timeoutMs));
    });
}

int LibUSBDevice::bulkWrite(const uint8_t* data, int length, int timeoutMs) {
    if (!handle_)
        return kTransferFailed;
    return MapLibusb0Result(lib_.api().usb_bulk_write(
        handle_, outEndpoint_, reinterpret_cast<const char*>(data), length, timeoutMs));
}

int LibUSBDevice::controlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                  uint16_t index, uint8_t* buffer, int length, int timeoutMs) {
    if (!handle_)
        return kTransferFailed;
    return MapLibusb0Result(lib_.api().usb_control_msg(handle_, requestType, request, value, index,
                                                       reinterpret_cast<char*>(buffer), length,
                                                       timeoutMs));
}

} // namespace usb
