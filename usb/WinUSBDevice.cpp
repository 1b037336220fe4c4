/*
 * Opens one of the maker's devices through libusb-1.0 and moves bulk and control data over it.
 * open scans the device list and keeps the first maker device that opens. It then checks that
 * device against the asked ids, picks endpoints and claims interface 0. close undoes these steps
 * and runs before each open and in the destructor. Bulk reads pass through partial_, while writes
 * and control transfers go straight to the library, and failures come back as the shared negative
 * codes.
 */
#include "usb/WinUSBDevice.h"

#include "Util/ProductData.h"
#include "usb/EndpointChoice.h"
#include "usb/UsbErrorCodes.h"

#include <algorithm>

namespace usb {

namespace {

constexpr int kInterface = 0;

// The vendor id must match and the product id must be in the product list; other products of the
// same vendor are skipped.
bool isMakersDevice(const libusb_device_descriptor& d, int vendorId) {
    if (d.idVendor != vendorId)
        return false;
    const auto ids = product::ProductIds();
    return std::find(ids.begin(), ids.end(), d.idProduct) != ids.end();
}

} // namespace

WinUSBDevice::WinUSBDevice(platform::usb1::Library& library) : lib_(library) {
    lib_.available();  // the library is set up with the first backend, once
}

WinUSBDevice::~WinUSBDevice() { close(false); }

bool WinUSBDevice::isAvailable() { return lib_.available(); }

bool WinUSBDevice::open(int vendorId, int productId) {
    if (!lib_.available())
        return false;
    // Drops any handle and kept read bytes from an earlier open, so a repeated open does not keep
    // the old handle.
    close(false);
    const auto& api = lib_.api();

    libusb_device** list = nullptr;
    ssize_t count = api.get_device_list(lib_.context(), &list);
    if (count < 0 || !list)
        return false;
    libusb_device* chosen = nullptr;
    // The loop ends as soon as handle_ is set, so at most one device is opened.
    for (ssize_t i = 0; i < count && !handle_; ++i) {
        libusb_device_descriptor d{};
        if (api.get_device_descriptor(list[i], &d) != 0 || !isMakersDevice(d, vendorId))
            continue;
        libusb_device_handle* h = nullptr;
        if (api.open(list[i], &h) != 0 || !h)
            continue;  // not openable: try the next interface
        handle_ = h;
        descriptor_ = d;
        chosen = list[i];
    }
    // Unreferences the listed devices; the opened handle keeps its own reference to the chosen
    // device.
    api.free_device_list(list, 1);
    if (!chosen)
        return false;

    if (descriptor_.idVendor != vendorId || descriptor_.idProduct != productId) {
        close(false);  // the first openable device is another one: not tried further
        return false;
    }
    api.set_auto_detach_kernel_driver(handle_, 1);
    // Endpoints and packet size follow from how many configurations the descriptor lists.
    const EndpointChoice ep = ChooseEndpoints(descriptor_.bNumConfigurations);
    inPipe_ = ep.inEndpoint;
    outPipe_ = ep.outEndpoint;
    maxPacketSize_ = ep.packetSize;
    if (NeedsSetConfiguration(ep.configuration) &&
        api.set_configuration(handle_, ep.configuration) != 0)
        return false;  // the handle stays open until close
    if (api.claim_interface(handle_, kInterface) != 0)
        return false;
    claimed_ = true;
    return true;
}

bool WinUSBDevice::close(bool /*deviceGone*/) {
    partial_.clear();
    if (!handle_)
        return true;
    const auto& api = lib_.api();
    // The interface is released only when open got as far as claiming it; an earlier failure
    // leaves just the handle to close.
    if (claimed_)
        api.release_interface(handle_, kInterface);
    api.close(handle_);
    handle_ = nullptr;
    claimed_ = false;
    return true;
}

uint16_t WinUSBDevice::getDeviceValue() { return descriptor_.bcdDevice; }

int WinUSBDevice::transfer(uint8_t endpoint, uint8_t* data, int length, int timeoutMs) {
    int done = 0;
    int rc = lib_.api().bulk_transfer(handle_, endpoint, data, length, &done,
                                      static_cast<unsigned>(std::max(timeoutMs, 0)));
    // A time-out that still moved bytes returns the count, e.g. 40 of 64 bytes before the time-out
    // gives 40; a time-out with 0 bytes gives kTransferTimeout.
    if (rc == 0 || (rc == LIBUSB_ERROR_TIMEOUT && done > 0))
        return done;  // bytes that arrived before a time-out still count
    return MapLibusb1Error(rc);
}

int WinUSBDevice::bulkRead(uint8_t* buffer, int length, int timeoutMs) {
    if (!handle_)
        return kTransferFailed;
    // partial_ gets the packet size and a callback that does the real IN transfer with this call's
    // time-out.
    return partial_.read(buffer, length, maxPacketSize_, [&](uint8_t* b, int n) {
        return transfer(inPipe_, b, n, timeoutMs);
    });
}

int WinUSBDevice::bulkWrite(const uint8_t* data, int length, int timeoutMs) {
    if (!handle_ || length < 0)
        return kTransferFailed;
    // libusb takes a non-const pointer for both directions; an OUT transfer only reads it.
    return transfer(outPipe_, const_cast<uint8_t*>(data), length, timeoutMs);
}

int WinUSBDevice::controlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                  uint16_t index, uint8_t* buffer, int length, int timeoutMs) {
    if (!handle_ || length < 0)
        return kTransferFailed;
    int rc = lib_.api().control_transfer(handle_, requestType, request, value, index, buffer,
                                         static_cast<uint16_t>(length & 0xFFFF),
                                         static_cast<unsigned>(std::max(timeoutMs, 0)));
    // Non-negative results are byte counts and pass through unchanged.
    return rc >= 0 ? rc : MapLibusb1Error(rc);
}

} // namespace usb
