#pragma once
// A device interface connected to a simulated Kestrix, for the device interface tests.
// Every host rule the simulated device sees broken fails the test.
#include "sim/KestrixSimulation.h"
#include "tests/support/TempDir.h"
#include "usb/SpoolFile.h"
#include "usb/USBManagerHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kxtest {

inline std::vector<uint8_t> ToBytes(const std::string& s) { return {s.begin(), s.end()}; }

inline sim::SimProfile QuickProfile(const char* name = "v3") {
    auto p = *sim::BuiltInProfile(name);
    p.rebootDelayMs = 0;
    return p;
}

class HostSimTest : public ::testing::Test {
protected:
    void SetUp() override { usb::SetSpoolFolder((temp.path() / "spool").string()); }
    void TearDown() override {
        host.reset();
        usb::SetSpoolFolder("");
    }

    // A new simulated device and a device interface on it (not yet connected).
    void makeDevice(sim::SimProfile profile = QuickProfile(), sim::TransportOptions options = {}) {
        host.reset();
        simulation = std::make_unique<sim::KestrixSimulation>(std::move(profile), options);
        simulation->transport().setViolationHandler(
            [](const std::string& what) { ADD_FAILURE() << "host broke a rule: " << what; });
        host = std::make_unique<usb::USBManagerHost>(simulation->factory());
    }

    void connectDevice(sim::SimProfile profile = QuickProfile(), sim::TransportOptions options = {}) {
        makeDevice(std::move(profile), options);
        ASSERT_TRUE(host->connect());
    }

    sim::SimKestrix& kx() { return simulation->kestrix(); }

    kxtest::TempDir temp;
    std::unique_ptr<sim::KestrixSimulation> simulation;
    std::unique_ptr<usb::USBManagerHost> host;
};

} // namespace kxtest
