/*
 * Chooses which factory makes the two USB backends. A factory given to SetBackendFactory wins;
 * until then, each call reads the environment and returns a simulator factory when a socket is
 * named, else the shared real one, which makes a WinUSB device first and a libusb device second.
 */
#include "usb/USBBackendFactory.h"

#include "usb/LibUSBDevice.h"
#include "usb/SimSocketDevice.h"
#include "usb/WinUSBDevice.h"

#include <mutex>

namespace usb {

namespace {

class RealFactory : public USBBackendFactory {
public:
    std::unique_ptr<VrexUSBDevice> makeFirst() override { return std::make_unique<WinUSBDevice>(); }
    std::unique_ptr<VrexUSBDevice> makeSecond() override { return std::make_unique<LibUSBDevice>(); }
};

// Function-local statics are built on first use, so calls from other files' static initialisers
// still find them ready.
std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<USBBackendFactory>& currentFactory() {
    static std::shared_ptr<USBBackendFactory> f;
    return f;
}

} // namespace

std::shared_ptr<USBBackendFactory> RealBackendFactory() {
    static std::shared_ptr<USBBackendFactory> real = std::make_shared<RealFactory>();
    return real;
}

std::shared_ptr<USBBackendFactory> CurrentBackendFactory() {
    std::lock_guard<std::mutex> lock(factoryMutex());
    if (currentFactory())
        return currentFactory();
    // Test builds reach the simulated Kestrix process when KX_SIM_SOCKET names its socket.
    const std::string simSocket = SimSocketFromEnvironment();
    // The simulator factory is made anew on each call and not stored; setting a null factory
    // returns to this choice.
    return simSocket.empty() ? RealBackendFactory() : SimSocketBackendFactory(simSocket);
}

void SetBackendFactory(std::shared_ptr<USBBackendFactory> factory) {
    std::lock_guard<std::mutex> lock(factoryMutex());
    currentFactory() = std::move(factory);
}

} // namespace usb
