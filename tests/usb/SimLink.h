#pragma once
// A communicator connected to the simulated Kestrix, for the transport tests. Every
// host rule the device sees broken fails the test.
#include "Util/ProductData.h"
#include "sim/SimUSBDevice.h"
#include "sim/TransportDevice.h"
#include "tests/support/TempDir.h"
#include "usb/PacketFramer.h"
#include "usb/SpoolFile.h"
#include "usb/USBCommunicator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kxtest {

inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

inline std::vector<uint8_t> Pattern(size_t n, uint64_t offset = 0) {
    std::vector<uint8_t> v(n);
    sim::FillPattern(offset, v.data(), n);
    return v;
}

// A request packet built by the host's framer.
inline std::vector<uint8_t> HostPacket(uint8_t command, const std::vector<uint8_t>& payload,
                                       uint8_t mode = 2, uint8_t flags = 0) {
    usb::PacketFramer f;
    f.reset();
    f.command = command;
    f.mode = mode;
    f.flags = flags;
    std::vector<uint8_t> out;
    f.buildFromBytes(payload, out);
    return out;
}

class SimLinkTest : public ::testing::Test {
protected:
    void SetUp() override { usb::SetSpoolFolder((temp.path() / "temp").string()); }
    void TearDown() override { usb::SetSpoolFolder(""); }

    // Opens a communicator on a device made with `options`.
    void connect(sim::TransportOptions options = {}) {
        device = std::make_shared<sim::TransportDevice>(options);
        device->setViolationHandler([](const std::string& what) { ADD_FAILURE() << "host broke a rule: " << what; });
        factory = std::make_shared<sim::SimBackendFactory>(device);
        comm = std::make_unique<usb::USBCommunicator>(factory);
        ASSERT_EQ(comm->open(product::VendorId(), product::ProductIds().front()), 0);
    }

    // Files left in the spool folder.
    size_t spoolFiles() const {
        std::error_code ec;
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(temp.path() / "temp", ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }

    kxtest::TempDir temp;
    std::shared_ptr<sim::TransportDevice> device;
    std::shared_ptr<sim::SimBackendFactory> factory;
    std::unique_ptr<usb::USBCommunicator> comm;
};

} // namespace kxtest
