/*
 * Wraps a shared TransportDevice as one USB backend that passes bulk, control, open and close
 * calls through only while this wrapper holds the device open, and returns -1 otherwise. The
 * factory hands out two such wrappers over the same device and keeps a raw pointer to the last one
 * of each kind it made.
 */
#include "sim/SimUSBDevice.h"

namespace sim {

SimUSBDevice::SimUSBDevice(std::shared_ptr<TransportDevice> device, bool available)
    : device_(std::move(device)), available_(available) {}

// The destructor closes the device only if this wrapper opened it, so a wrapper that never opened
// the device does not close it for the other wrapper.
SimUSBDevice::~SimUSBDevice() {
    if (open_)
        device_->close(false);
}

int SimUSBDevice::bulkWrite(const uint8_t* data, int length, int timeoutMs) {
    return open_ ? device_->bulkWrite(data, length, timeoutMs) : -1;
}

int SimUSBDevice::bulkRead(uint8_t* buffer, int length, int timeoutMs) {
    return open_ ? device_->bulkRead(buffer, length, timeoutMs) : -1;
}

// The time-out is dropped, because the transport's control transfer takes none.
int SimUSBDevice::controlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                  uint16_t index, uint8_t* buffer, int length, int) {
    return open_ ? device_->controlTransfer(requestType, request, value, index, buffer, length) : -1;
}

bool SimUSBDevice::open(int vendorId, int productId) {
    // An unavailable backend never reaches the device, so the shared device's open count is left
    // unchanged.
    if (!available_)
        return false;
    // Reopening closes the earlier session first, because TransportDevice::open refuses while the
    // device is already open.
    if (open_) {
        device_->close(false);
        open_ = false;
    }
    open_ = device_->open(vendorId, productId);
    return open_;
}

bool SimUSBDevice::close(bool deviceGone) {
    if (!open_)
        return false;
    open_ = false;
    device_->close(deviceGone);
    return true;
}

SimBackendFactory::SimBackendFactory(std::shared_ptr<TransportDevice> device, bool firstAvailable,
                                     bool secondAvailable)
    : device_(std::move(device)), firstAvailable_(firstAvailable), secondAvailable_(secondAvailable) {}

std::unique_ptr<usb::VrexUSBDevice> SimBackendFactory::makeFirst() {
    auto d = std::make_unique<SimUSBDevice>(device_, firstAvailable_);
    first_ = d.get();
    return d;
}

std::unique_ptr<usb::VrexUSBDevice> SimBackendFactory::makeSecond() {
    auto d = std::make_unique<SimUSBDevice>(device_, secondAvailable_);
    second_ = d.get();
    return d;
}

} // namespace sim
