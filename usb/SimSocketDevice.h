#pragma once
// A backend that reaches the simulated Kestrix process over its Unix socket, so the real
// program can run against a device on a machine without USB. Test builds only: the
// backend factory offers it when KX_SIM_SOCKET names the socket.
#include "usb/USBBackendFactory.h"
#include "usb/VrexUSBDevice.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace usb {

// A connection to the simulator's socket at `path`, or -1 when nothing there takes one
// within `limitMs`; `stalled` then tells a simulator that is there but took none. A
// simulator that stopped (SIGSTOP, a debugger) takes none: once its queue of connections
// waiting to be taken is full, a plain connect would wait until it runs again, and so
// would the worker waiting for the device, whatever its Cancel says.
int ConnectSimSocket(const std::string& path, int limitMs = 1000, bool* stalled = nullptr);

class SimSocketDevice : public VrexUSBDevice {
public:
    explicit SimSocketDevice(std::string socketPath);
    ~SimSocketDevice() override;

    int bulkWrite(const uint8_t* data, int length, int timeoutMs) override;
    int bulkRead(uint8_t* buffer, int length, int timeoutMs) override;
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* buffer, int length, int timeoutMs) override;
    bool open(int vendorId, int productId) override;
    bool close(bool deviceGone) override;
    // Available when the socket path is usable (set, short enough).
    bool isAvailable() override;
    uint16_t getDeviceValue() override { return bcdDevice_; }
    int maxPacketSize() const override { return packetSize_; }

private:
    // Sends one message and takes its answer into answer_; false when the connection is
    // gone (it is then closed).
    bool call(const std::vector<uint8_t>& message, int timeoutMs);
    // Sends the writes answered on credit; false when the link is gone.
    bool flushWrites();
    int takeHeld(uint8_t* buffer, int length);
    void drop();
    int closedResult() const;

    // A transfer read ahead: its result, and where its bytes are in held_.
    struct Held {
        int32_t result;
        size_t at;
        size_t size;
    };

    std::string path_;
    std::mutex mutex_;  // one message and its answer at a time
    int fd_ = -1;
    bool gone_ = false;  // the simulator closed the connection: the device left
    uint16_t bcdDevice_ = 0;
    int packetSize_ = 64;
    std::vector<uint8_t> message_;
    std::vector<uint8_t> answer_;
    size_t answerSize_ = 0;
    std::vector<uint8_t> held_;   // bytes of the transfers read ahead
    std::deque<Held> heldQueue_;  // the next reads' answers, in order
    std::vector<uint8_t> posted_; // a 'B' message of writes already answered
    int32_t postedTimeout_ = 0;
    int64_t credit_ = 0;          // bytes the device takes whole without a word
};

// The socket the environment names in test builds (empty otherwise, or when unset).
std::string SimSocketFromEnvironment();

// Both backend slots talk to the simulated process at `socketPath`; the second slot is
// left empty so one failed open is not tried twice.
std::shared_ptr<USBBackendFactory> SimSocketBackendFactory(const std::string& socketPath);

} // namespace usb
