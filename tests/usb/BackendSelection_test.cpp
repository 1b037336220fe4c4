// Backend selection: first, then second; the one-time message when neither exists.
#include "usb/CommsErrorSink.h"
#include "usb/USBDeviceSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A backend whose availability and open result are fixed when it is made; each open attempt is
// appended to the shared log under its name, so a test sees which backends were tried and in what
// order.
struct Fake : usb::VrexUSBDevice {
    Fake(bool available, bool opens, std::vector<std::string>* log, std::string name)
        : available(available), opens(opens), log(log), name(std::move(name)) {}
    int bulkWrite(const uint8_t*, int n, int) override { return n; }
    int bulkRead(uint8_t*, int, int) override { return -116; }
    int controlTransfer(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, int n, int) override { return n; }
    // The attempt is logged before the result is returned, so a failing open still shows in the
    // log, as the second case of FirstThenSecond expects.
    bool open(int, int) override {
        log->push_back("open " + name);
        return opens;
    }
    bool close(bool) override { return true; }
    // Nothing is logged here: a backend that reports itself unavailable leaves no entry, which is
    // why the case with the first one unavailable lists only "open second".
    bool isAvailable() override { return available; }
    uint16_t getDeviceValue() override { return 0; }
    int maxPacketSize() const override { return 64; }
    bool available, opens;
    std::vector<std::string>* log;
    std::string name;
};

// Each make call builds a new Fake from the flags as they are at that moment, so a test sets the
// flags before it constructs the set; the Fakes point into this log, so the factory must outlive
// them.
struct Factory : usb::USBBackendFactory {
    bool firstAvailable = true, firstOpens = true, secondAvailable = true, secondOpens = true;
    std::vector<std::string> log;
    std::unique_ptr<usb::VrexUSBDevice> makeFirst() override {
        return std::make_unique<Fake>(firstAvailable, firstOpens, &log, "first");
    }
    std::unique_ptr<usb::VrexUSBDevice> makeSecond() override {
        return std::make_unique<Fake>(secondAvailable, secondOpens, &log, "second");
    }
};

struct Recorder : usb::CommsErrorSink {
    std::vector<std::string> shown;
    // Title and text are joined by '|' so that a test can split the title back off with find('|').
    void showCommsError(const std::string& title, const std::string& text) override {
        shown.push_back(title + "|" + text);
    }
};

class Selection : public ::testing::Test {
protected:
    // The no-backend latch outlives each USBDeviceSet, as the second test shows, so it is cleared
    // here; otherwise a latch left by another test would make every select fail at once.
    void SetUp() override {
        usb::ResetNoBackendLatchForTests();
        usb::SetCommsErrorSink(recorder);
    }
    void TearDown() override {
        usb::SetCommsErrorSink(nullptr);
        usb::ResetNoBackendLatchForTests();
    }
    std::shared_ptr<Factory> factory = std::make_shared<Factory>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(Selection, FirstThenSecond) {
    struct Case {
        bool fa, fo, sa, so;
        const char* chosen;
        std::vector<std::string> tried;
    };
    // Worked case: first available but failing to open, second opening: the first is tried, then
    // the second, which is chosen, and both attempts are logged. In the last case both are
    // available and neither opens, so nothing is chosen, and still no message is shown.
    for (const Case& c : {Case{true, true, true, true, "first", {"open first"}},
                          Case{true, false, true, true, "second", {"open first", "open second"}},
                          Case{false, false, true, true, "second", {"open second"}},
                          Case{true, true, false, false, "first", {"open first"}},
                          Case{true, false, true, false, nullptr, {"open first", "open second"}}}) {
        factory->firstAvailable = c.fa;
        factory->firstOpens = c.fo;
        factory->secondAvailable = c.sa;
        factory->secondOpens = c.so;
        factory->log.clear();
        usb::USBDeviceSet set(factory);
        EXPECT_EQ(set.select(1, 2), c.chosen != nullptr);
        if (c.chosen) {
            EXPECT_EQ(static_cast<Fake*>(set.current)->name, c.chosen);
        } else {
            EXPECT_EQ(set.current, nullptr);
        }
        EXPECT_EQ(factory->log, c.tried);
        // Chosen or not, every case leaves the set's time-out at 7000.
        EXPECT_EQ(set.timeoutMs, 7000);
    }
    EXPECT_TRUE(recorder->shown.empty());
}

TEST_F(Selection, NoBackendShowsTheMessageOnceThenFailsSilently) {
    factory->firstAvailable = factory->secondAvailable = false;
    for (int i = 0; i < 3; ++i) {
        usb::USBDeviceSet set(factory);
        EXPECT_FALSE(set.select(1, 2));
    }
    ASSERT_EQ(recorder->shown.size(), 1u);
    EXPECT_EQ(recorder->shown[0].substr(0, recorder->shown[0].find('|')), "VREX Communications Error");
    EXPECT_NE(recorder->shown[0].find("Unable to find WinUSB or libusb support on the system."), std::string::npos);
    // Once latched, even available backends are not tried any more.
    factory->firstAvailable = true;
    // The log is cleared so that any open attempt made after the latch would show up.
    factory->log.clear();
    usb::USBDeviceSet set(factory);
    EXPECT_FALSE(set.select(1, 2));
    EXPECT_TRUE(factory->log.empty());
}

} // namespace
