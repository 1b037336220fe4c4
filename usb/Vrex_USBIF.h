#pragma once

namespace usb {

// Base of the device transport; it only lets an owner delete a transport by base.
class Vrex_USBIF {
public:
    virtual ~Vrex_USBIF() = default;
};

} // namespace usb
