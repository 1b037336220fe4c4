/*
 * Gives each device test a per-test temporary folder for the spool and a mutex-guarded list that
 * collects every link log line. makeDevice builds a simulated Kestrix with tasks and a
 * KXConnection over that device's factory. The connection is always dropped before the device is
 * replaced, and in TearDown before the log and spool hooks are removed. log() returns a copy, so a
 * test can scan it while the link keeps writing.
 */
#pragma once
// A device connection to a simulated Kestrix with tasks, and the device link's log lines.
#include "kestrix_manager/device/KXConnection.h"
#include "sim/SimTasks.h"
#include "tests/support/TempDir.h"
#include "usb/LinkLog.h"
#include "usb/SpoolFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kxtest {

inline sim::SimProfile Profile(const char* name = "v3") {
    auto p = *sim::BuiltInProfile(name);
    // A zero reboot delay keeps tests from waiting on simulated reboots.
    p.rebootDelayMs = 0;
    return p;
}

class ConnectionSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        usb::SetSpoolFolder((temp.path() / "spool").string());
        // The link may log from another thread, so every access to logLines takes logMutex.
        usb::SetLinkLog([this](const std::string& line) {
            std::lock_guard<std::mutex> l(logMutex);
            logLines.push_back(line);
        });
    }
    void TearDown() override {
        connection.reset();
        usb::SetLinkLog(nullptr);
        usb::SetSpoolFolder("");
    }

    // A new simulated device and a connection to it (opened when `open`).
    void makeDevice(sim::SimProfile profile = Profile(), bool open = true) {
        // The old connection goes first, so no connection outlives the device whose factory it was
        // built from.
        connection.reset();
        device = std::make_unique<sim::SimKestrixWithTasks>(std::move(profile));
        // Any protocol rule the host breaks fails the running test instead of passing unnoticed.
        device->simulation().transport().setViolationHandler(
            [](const std::string& what) { ADD_FAILURE() << "host broke a rule: " << what; });
        connection = std::make_unique<KXConnection>(device->factory());
        if (open) {
            ASSERT_TRUE(connection->device()->connect());
        }
    }

    sim::SimKestrix& kx() { return device->kestrix(); }

    std::vector<std::string> log() {
        std::lock_guard<std::mutex> l(logMutex);
        return logLines;
    }
    bool logged(const std::string& line) {
        for (const auto& l : log())
            if (l == line)
                return true;
        return false;
    }
    void clearLog() {
        std::lock_guard<std::mutex> l(logMutex);
        logLines.clear();
    }

    kxtest::TempDir temp;
    std::unique_ptr<sim::SimKestrixWithTasks> device;
    std::unique_ptr<KXConnection> connection;
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

} // namespace kxtest
