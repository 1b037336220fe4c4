#pragma once
// One simulated Kestrix on the bus: the command level (SimKestrix) answering through the
// transport level (TransportDevice), and the backend factory that puts it under the
// program's device link in place of real USB.
//
// The transport asks the command level for every whole request and serves its reply; once
// the host has read a reply after which the device leaves the bus (a reboot, a requested
// disconnect, the updater's manifest), the transport is unplugged, and the device is back
// (possibly under another product id) at the first open after its delay.
#include "sim/SimKestrix.h"
#include "sim/SimUSBDevice.h"
#include "sim/TransportDevice.h"

#include <functional>
#include <memory>

namespace sim {

class KestrixSimulation {
public:
    // The transport takes its USB identity from the profile; `transport` gives the rest
    // (request checks, real time-outs).
    explicit KestrixSimulation(SimProfile profile, TransportOptions transport = {});
    ~KestrixSimulation();
    KestrixSimulation(const KestrixSimulation&) = delete;
    KestrixSimulation& operator=(const KestrixSimulation&) = delete;

    SimKestrix& kestrix() { return *kestrix_; }
    TransportDevice& transport() { return *transport_; }
    std::shared_ptr<TransportDevice> sharedTransport() { return transport_; }
    // Both backend slots reach this device.
    std::shared_ptr<usb::USBBackendFactory> factory() { return factory_; }

    // The transport-level shape of the next `count` replies to `command` changed on
    // purpose (truncated, wrong length or pad fields, corrupted trailer, enciphered, large,
    // framed, extra bytes, ...). Read and write faults timed by transfers are the
    // transport's own (transport().pushReadFault / pushWriteFault).
    using ReplyFault = std::function<void(ReplySpec& reply)>;
    void injectReplyFault(uint8_t command, ReplyFault fault, int count = 1);

    // Pulls the cable (back after `awayMs`, never when negative) and puts it back.
    void unplug(int awayMs = -1);
    void plugIn();

private:
    struct Hooks;
    void syncPresence();

    std::shared_ptr<SimKestrix> kestrix_;
    std::shared_ptr<TransportDevice> transport_;
    std::shared_ptr<SimBackendFactory> factory_;
    std::shared_ptr<Hooks> hooks_;
};

// The transport options a profile implies (USB identity); the rest from `base`.
TransportOptions TransportOptionsFor(const SimProfile& profile, TransportOptions base = {});

} // namespace sim
