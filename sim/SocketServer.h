#pragma once
// Serves one simulated Kestrix over a Unix socket, so that a separate program (the real
// KXManager with KX_SIM_SOCKET set) reaches it as its USB device. Each connection is one
// opened device; each message one USB call (see usb/SimSocketProtocol.h). When the device
// leaves the bus, every connection is closed, which the program sees as the device gone.
// Only peers of the same user are served.
#include "sim/KestrixSimulation.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace usb {
class USBBackendFactory;
class VrexUSBDevice;
}

namespace sim {

class SocketServer {
public:
    // `backends` makes each connection's device (for example one with tasks in front);
    // the simulation's own factory when null.
    explicit SocketServer(KestrixSimulation& simulation,
                          std::shared_ptr<usb::USBBackendFactory> backends = nullptr);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // The default socket: "kestrix.sock" in the private runtime folder "kxsim";
    // `madeFolder` (when given) tells whether this call created that folder.
    static std::string DefaultSocketPath(std::string* error = nullptr, bool* madeFolder = nullptr);

    // Binds and listens (mode 0600). A stale socket of ours at the path is replaced;
    // anything else there is refused. False with `error` set on failure.
    bool listen(const std::string& path, std::string* error = nullptr);
    const std::string& path() const { return path_; }

    // Serves until stop() (from any thread or a signal handler).
    void run();
    void stop();

    // Told about every decoded request (the simulator's --log).
    void setRequestObserver(std::function<void(const LoggedRequest&)> observer);

private:
    struct Client {
        int fd = -1;
        std::unique_ptr<usb::VrexUSBDevice> backend;
        bool opened = false;
        uint64_t attach = 0;  // the device's attach count when it was opened
    };

    bool serve(Client& client);  // one message; false: drop the client
    void readOn(Client& client, int32_t length, int32_t timeout);
    bool writeBatch(Client& client, const uint8_t* records, size_t size, int32_t timeout);
    bool attached(const Client& client) const;
    int32_t writeCredit(const Client& client) const;
    void accept();
    void dropAll();
    void dropGone();

    KestrixSimulation& simulation_;
    std::shared_ptr<usb::USBBackendFactory> backends_;
    std::string path_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stop_{false};
    std::vector<Client> clients_;
    std::vector<uint8_t> in_;   // the message being served
    std::vector<uint8_t> out_;  // its answer
};

} // namespace sim
