// The two USB backends' own logic over fake library tables (no USB here), and what
// the real libraries do on a machine without devices.
#include "Util/ProductData.h"
#include "usb/EndpointChoice.h"
#include "usb/LibUSBDevice.h"
#include "usb/UsbErrorCodes.h"
#include "usb/WinUSBDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// Configuration 1 with 0x81/0x02 and 64-byte packets is chosen for 0–2 configurations. Four
// configurations alone give configuration 3, with 0x82/0x03 and 512-byte packets. Three, five and
// 255 give configuration 2 with the small endpoints.
TEST(EndpointChoice, TableByNumberOfConfigurations) {
    struct Row {
        int numConfigurations, configuration, in, out, packet;
    };
    for (const Row& r : {Row{0, 1, 0x81, 0x02, 64}, Row{1, 1, 0x81, 0x02, 64}, Row{2, 1, 0x81, 0x02, 64},
                         Row{3, 2, 0x81, 0x02, 64}, Row{4, 3, 0x82, 0x03, 512}, Row{5, 2, 0x81, 0x02, 64},
                         Row{255, 2, 0x81, 0x02, 64}}) {
        const auto c = usb::ChooseEndpoints(r.numConfigurations);
        EXPECT_EQ(c.configuration, r.configuration) << r.numConfigurations;
        EXPECT_EQ(c.inEndpoint, r.in);
        EXPECT_EQ(c.outEndpoint, r.out);
        EXPECT_EQ(c.packetSize, r.packet);
    }
}

// Time-outs become -116, and a vanished or shut-down device becomes -5. Other errors become -1.
// For libusb 0.1, results of zero or above pass through unchanged.
TEST(UsbErrorCodes, TimeoutsAndVanishedDevicesKeepTheirMeaning) {
    EXPECT_EQ(usb::MapLibusb1Error(LIBUSB_ERROR_TIMEOUT), -116);
    EXPECT_EQ(usb::MapLibusb1Error(LIBUSB_ERROR_NO_DEVICE), -5);
    EXPECT_EQ(usb::MapLibusb1Error(LIBUSB_ERROR_PIPE), -1);
    EXPECT_EQ(usb::MapLibusb1Error(LIBUSB_ERROR_IO), -1);
    EXPECT_EQ(usb::MapLibusb0Result(-ETIMEDOUT), -116);
    EXPECT_EQ(usb::MapLibusb0Result(-ENODEV), -5);
    EXPECT_EQ(usb::MapLibusb0Result(-ESHUTDOWN), -5);
    EXPECT_EQ(usb::MapLibusb0Result(-EIO), -1);  // not mistaken for "gone" (-5)
    EXPECT_EQ(usb::MapLibusb0Result(-EPIPE), -1);
    EXPECT_EQ(usb::MapLibusb0Result(0), 0);
    EXPECT_EQ(usb::MapLibusb0Result(77), 77);
}

// ---- a fake libusb-1.0 ----

struct FakeBus1 {
    // A device on the fake bus: its descriptor, and whether open succeeds.
    struct Dev {
        libusb_device_descriptor d{};
        bool openable = true;
    };
    // One transfer the device will send. An entry with rc and no bytes is an error with nothing
    // read; otherwise rc comes back with the read that takes the last bytes.
    struct InTransfer {
        std::vector<uint8_t> bytes;
        int rc = 0;
    };
    bool initOk = true;
    std::vector<Dev> devs;
    std::vector<std::string> calls;
    int setConfigurationRc = 0;
    // Each IN read takes from the front entry, and an empty queue reads as a time-out.
    std::deque<InTransfer> in;  // device transfers on the IN endpoint
    int lastEndpoint = 0;
    int openHandles = 0;
};
// The fake's lambdas capture nothing and reach the bus state through this global, which the
// fixture resets for each test.
FakeBus1 bus1;

// Fake device pointers are index + 1, so none is null. They are never dereferenced, only turned
// back into an index.
libusb_device* devAt(size_t i) { return reinterpret_cast<libusb_device*>(i + 1); }
size_t indexOf(libusb_device* d) { return reinterpret_cast<size_t>(d) - 1; }

platform::usb1::Api fakeApi1() {
    platform::usb1::Api a{};
    a.init = [](libusb_context** c) -> int { *c = reinterpret_cast<libusb_context*>(0x10); return bus1.initOk ? 0 : LIBUSB_ERROR_OTHER; };
    a.exit = [](libusb_context*) {};
    // The list lives in a static vector, so its data stays valid after the call returns. Like a
    // real device list it ends in nullptr, and it returns the number of devices.
    a.get_device_list = [](libusb_context*, libusb_device*** list) -> ssize_t {
        static std::vector<libusb_device*> v;
        v.clear();
        for (size_t i = 0; i < bus1.devs.size(); ++i)
            v.push_back(devAt(i));
        v.push_back(nullptr);
        *list = v.data();
        return static_cast<ssize_t>(bus1.devs.size());
    };
    a.free_device_list = [](libusb_device**, int) {};
    a.get_device_descriptor = [](libusb_device* d, libusb_device_descriptor* out) {
        *out = bus1.devs[indexOf(d)].d;
        return 0;
    };
    // Every attempt is logged with the device's index. An unopenable device fails with
    // LIBUSB_ERROR_ACCESS, and each success counts one open handle for TearDown to check.
    a.open = [](libusb_device* d, libusb_device_handle** h) -> int {
        bus1.calls.push_back("open " + std::to_string(indexOf(d)));
        if (!bus1.devs[indexOf(d)].openable)
            return LIBUSB_ERROR_ACCESS;
        *h = reinterpret_cast<libusb_device_handle*>(0x100 + indexOf(d));
        ++bus1.openHandles;
        return 0;
    };
    a.close = [](libusb_device_handle*) { bus1.calls.push_back("close"); --bus1.openHandles; };
    a.set_auto_detach_kernel_driver = [](libusb_device_handle*, int) { return 0; };
    a.set_configuration = [](libusb_device_handle*, int c) {
        bus1.calls.push_back("config " + std::to_string(c));
        return bus1.setConfigurationRc;
    };
    a.claim_interface = [](libusb_device_handle*, int i) { bus1.calls.push_back("claim " + std::to_string(i)); return 0; };
    a.release_interface = [](libusb_device_handle*, int) { bus1.calls.push_back("release"); return 0; };
    // An OUT endpoint (bit 7 clear) takes the whole length at once. An IN endpoint is served from
    // the queue.
    a.bulk_transfer = [](libusb_device_handle*, unsigned char ep, unsigned char* data, int length, int* done,
                         unsigned int) {
        bus1.lastEndpoint = ep;
        *done = 0;
        if (!(ep & 0x80)) {
            *done = length;
            return 0;
        }
        if (bus1.in.empty())
            return static_cast<int>(LIBUSB_ERROR_TIMEOUT);
        auto& t = bus1.in.front();
        if (t.rc != 0 && t.bytes.empty()) {
            int rc = t.rc;
            bus1.in.pop_front();
            return rc;
        }
        // USB: a read stops at a short packet or when the request is full.
        const size_t n = std::min(t.bytes.size(), static_cast<size_t>(length));
        // A request that isn't a multiple of 64 and is smaller than what the device sends
        // overflows. A 2048-byte transfer read with a 2041-byte request therefore fails, so the
        // backend must ask for whole packets (2048).
        if (t.bytes.size() > static_cast<size_t>(length) && length % 64 != 0)
            return static_cast<int>(LIBUSB_ERROR_OVERFLOW);
        std::memcpy(data, t.bytes.data(), n);
        *done = static_cast<int>(n);
        // A partly delivered transfer keeps its remaining bytes for the next read. Its entry is
        // removed only once it is empty.
        int rc = t.rc;
        t.bytes.erase(t.bytes.begin(), t.bytes.begin() + static_cast<long>(n));
        if (t.bytes.empty())
            bus1.in.pop_front();
        return rc;
    };
    a.control_transfer = [](libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char*, uint16_t len,
                            unsigned int) { return static_cast<int>(len); };
    return a;
}

// This builds the descriptor with a default bcdDevice of 0x0203, which tests override to tell the
// opened device apart.
libusb_device_descriptor descriptor(uint16_t vid, uint16_t pid, uint8_t configs, uint16_t bcd = 0x0203) {
    libusb_device_descriptor d{};
    d.idVendor = vid;
    d.idProduct = pid;
    d.bNumConfigurations = configs;
    d.bcdDevice = bcd;
    return d;
}

class WinUSBOverLibusb : public ::testing::Test {
protected:
    void SetUp() override { bus1 = FakeBus1{}; }
    // Every handle opened through the fake must be closed by the end of each test.
    void TearDown() override { EXPECT_EQ(bus1.openHandles, 0) << "a handle was left open"; }
    const uint16_t vid = product::VendorId();
    const uint16_t pid1 = product::ProductIds()[0];
    const uint16_t pid2 = product::ProductIds()[1];
    platform::usb1::Api api = fakeApi1();
};

// If init fails, the backend reports itself unavailable, refuses to open, and gives -1 for reads
// and writes.
TEST_F(WinUSBOverLibusb, LibraryThatCannotStartIsUnavailable) {
    bus1.initOk = false;
    platform::usb1::Library lib(api);
    usb::WinUSBDevice dev(lib);
    EXPECT_FALSE(dev.isAvailable());
    EXPECT_FALSE(dev.open(vid, pid1));
    uint8_t b[4];
    EXPECT_EQ(dev.bulkRead(b, 4, 10), -1);
    EXPECT_EQ(dev.bulkWrite(b, 4, 10), -1);
}

// Device 0 has another vendor and is skipped without being opened. Device 1 is tried but can't be
// opened, and device 2 is used, as its bcdDevice 0x0456 shows. Two configurations need no
// SET_CONFIGURATION; the other counts set the configuration ChooseEndpoints gives before interface
// 0 is claimed.
TEST_F(WinUSBOverLibusb, OpensTheFirstOpenableMakersDeviceWithItsEndpoints) {
    struct Case {
        uint8_t configs;
        const char* configCall;  // nullptr: no SET_CONFIGURATION
        uint8_t in, out;
        int packet;
    };
    for (const Case& c : {Case{2, nullptr, 0x81, 0x02, 64}, Case{3, "config 2", 0x81, 0x02, 64},
                          Case{4, "config 3", 0x82, 0x03, 512}, Case{5, "config 2", 0x81, 0x02, 64}}) {
        // The fixture's SetUp runs once per test, so each case resets the bus itself.
        bus1 = FakeBus1{};
        bus1.devs = {{descriptor(0x1234, pid1, c.configs)},        // another maker's device
                     {descriptor(vid, pid1, c.configs), false},    // not openable
                     {descriptor(vid, pid1, c.configs, 0x0456)}};
        platform::usb1::Library lib(api);
        usb::WinUSBDevice dev(lib);
        ASSERT_TRUE(dev.open(vid, pid1)) << int(c.configs);
        EXPECT_EQ(dev.getDeviceValue(), 0x0456);
        EXPECT_EQ(dev.inPipe(), c.in);
        EXPECT_EQ(dev.outPipe(), c.out);
        EXPECT_EQ(dev.maxPacketSize(), c.packet);
        std::vector<std::string> expected = {"open 1", "open 2"};
        if (c.configCall)
            expected.push_back(c.configCall);
        expected.push_back("claim 0");
        EXPECT_EQ(bus1.calls, expected);
        EXPECT_TRUE(dev.close(false));
        EXPECT_EQ(bus1.calls.back(), "close");
    }
}

// The first device of the maker that opens has pid2. It is closed, and open fails without device 1
// ever being tried.
TEST_F(WinUSBOverLibusb, FirstOpenableDeviceBeingAnotherIdFailsWithoutTryingFurther) {
    bus1.devs = {{descriptor(vid, pid2, 2)}, {descriptor(vid, pid1, 2)}};
    platform::usb1::Library lib(api);
    usb::WinUSBDevice dev(lib);
    EXPECT_FALSE(dev.open(vid, pid1));
    EXPECT_EQ(bus1.calls, (std::vector<std::string>{"open 0", "close"}));
}

// SET_CONFIGURATION failing with BUSY makes open fail, but the handle stays counted until
// close(false) releases it.
TEST_F(WinUSBOverLibusb, FailedSetConfigurationKeepsTheHandleUntilClose) {
    bus1.devs = {{descriptor(vid, pid1, 4)}};
    bus1.setConfigurationRc = LIBUSB_ERROR_BUSY;
    platform::usb1::Library lib(api);
    usb::WinUSBDevice dev(lib);
    EXPECT_FALSE(dev.open(vid, pid1));
    EXPECT_EQ(bus1.openHandles, 1);
    EXPECT_TRUE(dev.close(false));
    EXPECT_EQ(bus1.openHandles, 0);
}

// The first three reads map the errors to -116, -5 and -1. The fourth gets 3 bytes that came with
// a time-out. The 2048-byte transfer is read as a whole, since 2041 rounds up to 2048: 2041 bytes
// come back and 7 are kept. The two-byte transfer then serves two 1-byte reads from a single
// device transfer, and the empty queue at the end shows it.
TEST_F(WinUSBOverLibusb, ReadsMapErrorsAndServeOddSizesFromWholePackets) {
    bus1.devs = {{descriptor(vid, pid1, 2)}};
    platform::usb1::Library lib(api);
    usb::WinUSBDevice dev(lib);
    ASSERT_TRUE(dev.open(vid, pid1));
    std::vector<uint8_t> full(2048);
    for (size_t i = 0; i < full.size(); ++i)
        full[i] = uint8_t(i * 7);
    bus1.in = {{{}, LIBUSB_ERROR_TIMEOUT},
               {{}, LIBUSB_ERROR_NO_DEVICE},
               {{}, LIBUSB_ERROR_PIPE},
               {{1, 2, 3}, LIBUSB_ERROR_TIMEOUT},  // bytes before a time-out count
               {full, 0},
               {{9, 9}, 0}};
    std::vector<uint8_t> buf(2048);
    EXPECT_EQ(dev.bulkRead(buf.data(), 2041, 10), -116);
    EXPECT_EQ(dev.bulkRead(buf.data(), 2041, 10), -5);
    EXPECT_EQ(dev.bulkRead(buf.data(), 2041, 10), -1);
    EXPECT_EQ(dev.bulkRead(buf.data(), 2041, 10), 3);
    EXPECT_EQ(bus1.lastEndpoint, 0x81);
    // A 2048-byte device transfer read as 2041 + 7 (the 7 without asking the device).
    ASSERT_EQ(dev.bulkRead(buf.data(), 2041, 10), 2041);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 2041, full.begin()));
    ASSERT_EQ(dev.bulkRead(buf.data(), 2041, 10), 7);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 7, full.begin() + 2041));
    ASSERT_EQ(dev.bulkRead(buf.data(), 1, 10), 1);
    ASSERT_EQ(dev.bulkRead(buf.data(), 1, 10), 1);
    EXPECT_EQ(bus1.in.size(), 0u);
    EXPECT_EQ(dev.bulkWrite(buf.data(), 64, 10), 64);
    EXPECT_EQ(bus1.lastEndpoint, 0x02);
}

// ---- a fake libusb 0.1 ----

struct FakeBus0 {
    // Each libusb 0.1 call the backend makes is recorded here in order, so a test can compare the
    // exact sequence.
    std::vector<std::string> calls;
    struct usb_bus bus{};
    struct usb_device devs[3]{};
    int findBusses = 0;
    // usb_find_devices reports 2 on the first call and 0 on every later one.
    std::deque<int> findDevices{2, 0};
    // 18 is the length of a full device descriptor, and any other value is returned as a failure.
    int descriptorRc = 18;
    uint8_t numConfigurations = 2;
    int bulkReadRc = 0;
    int openHandles = 0;
};
FakeBus0 bus0;

platform::usb0::Api fakeApi0() {
    platform::usb0::Api a{};
    a.usb_init = [] { bus0.calls.push_back("init"); };
    a.usb_set_debug = [](int) {};
    // The device pointer itself serves as the handle, and each open counts one handle.
    a.usb_open = [](struct usb_device* d) -> usb_dev_handle* {
        bus0.calls.push_back("open");
        ++bus0.openHandles;
        return reinterpret_cast<usb_dev_handle*>(d);
    };
    a.usb_close = [](usb_dev_handle*) { bus0.calls.push_back("close"); --bus0.openHandles; return 0; };
    a.usb_bulk_write = [](usb_dev_handle*, int, const char*, int size, int) { return size; };
    a.usb_bulk_read = [](usb_dev_handle*, int, char*, int, int) { return bus0.bulkReadRc; };
    a.usb_set_configuration = [](usb_dev_handle*, int c) { bus0.calls.push_back("config " + std::to_string(c)); return 0; };
    a.usb_claim_interface = [](usb_dev_handle*, int i) { bus0.calls.push_back("claim " + std::to_string(i)); return 0; };
    a.usb_release_interface = [](usb_dev_handle*, int) { bus0.calls.push_back("release"); return 0; };
    a.usb_find_devices = [] {
        int r = bus0.findDevices.empty() ? 0 : bus0.findDevices.front();
        if (!bus0.findDevices.empty())
            bus0.findDevices.pop_front();
        return r;
    };
    a.usb_find_busses = [] { return bus0.findBusses; };
    // The backend must ask for the standard device descriptor: a device-to-host GET_DESCRIPTOR (6)
    // for descriptor type 1, index 0, 18 bytes, with a 7000 ms time-out. Byte 17 is
    // bNumConfigurations, and it is filled in only when the read succeeds.
    a.usb_control_msg = [](usb_dev_handle*, int type, int req, int value, int, char* bytes, int size, int timeout) {
        EXPECT_EQ(type, 0x80);
        EXPECT_EQ(req, 6);
        EXPECT_EQ(value, 0x0100);
        EXPECT_EQ(size, 18);
        EXPECT_EQ(timeout, 7000);
        if (bus0.descriptorRc == 18)
            bytes[17] = static_cast<char>(bus0.numConfigurations);
        return bus0.descriptorRc;
    };
    a.usb_get_busses = [] { return &bus0.bus; };
    return a;
}

// The bus lists devs[0], which has another vendor, and then devs[1], the maker's pid1 device with
// bcdDevice 0x0789. devs[2] is not linked in.
class LibusbWin32Role : public ::testing::Test {
protected:
    void SetUp() override {
        bus0 = FakeBus0{};
        bus0.bus.devices = &bus0.devs[0];
        bus0.devs[0].next = &bus0.devs[1];
        bus0.devs[0].descriptor.idVendor = 0x1234;  // another vendor
        bus0.devs[1].descriptor.idVendor = vid;
        bus0.devs[1].descriptor.idProduct = pid1;
        bus0.devs[1].descriptor.bcdDevice = 0x0789;
    }
    void TearDown() override { EXPECT_EQ(bus0.openHandles, 0) << "a handle was left open"; }
    const uint16_t vid = product::VendorId();
    const uint16_t pid1 = product::ProductIds()[0];
    platform::usb0::Api api = fakeApi0();
};

// The sequence opens the device once, sets the configuration and claims interface 0, then releases
// and closes it and opens it again. The configuration is set even for two configurations (config
// 1). A failed descriptor read (-5) falls back to configuration 1 with 64-byte packets.
TEST_F(LibusbWin32Role, OpensTwiceSetsTheConfigurationAlwaysAndClosesEvenTheFirstProductId) {
    struct Case {
        int descriptorRc;
        uint8_t configs;
        const char* config;
        int in, out, packet;
    };
    for (const Case& c : {Case{18, 2, "config 1", 0x81, 0x02, 64}, Case{18, 4, "config 3", 0x82, 0x03, 512},
                          Case{18, 3, "config 2", 0x81, 0x02, 64}, Case{-5, 4, "config 1", 0x81, 0x02, 64}}) {
        // SetUp is called again so that each case starts from a fresh bus. TearDown still runs
        // only once, at the end.
        SetUp();
        bus0.descriptorRc = c.descriptorRc;
        bus0.numConfigurations = c.configs;
        platform::usb0::Library lib(api);
        usb::LibUSBDevice dev(lib);
        ASSERT_TRUE(dev.isAvailable());
        ASSERT_TRUE(dev.open(vid, pid1));
        EXPECT_EQ(dev.inEndpoint(), c.in);
        EXPECT_EQ(dev.outEndpoint(), c.out);
        EXPECT_EQ(dev.maxPacketSize(), c.packet);
        EXPECT_EQ(dev.getDeviceValue(), 0x0789);
        const std::vector<std::string> once = {"open", c.config, "claim 0"};
        std::vector<std::string> expected = {"init"};
        expected.insert(expected.end(), once.begin(), once.end());
        expected.push_back("release");
        expected.push_back("close");
        expected.insert(expected.end(), once.begin(), once.end());
        EXPECT_EQ(bus0.calls, expected);
        bus0.calls.clear();
        EXPECT_TRUE(dev.close(false));
        EXPECT_EQ(bus0.calls, (std::vector<std::string>{"release", "close"}));
    }
}

TEST_F(LibusbWin32Role, DeviceGoneLeavesTheHandleToTheDestructor) {
    platform::usb0::Library lib(api);
    {
        usb::LibUSBDevice dev(lib);
        ASSERT_TRUE(dev.open(vid, pid1));
        bus0.calls.clear();
        // close(true) makes no library calls and keeps the handle. The destructor releases and
        // closes it.
        EXPECT_TRUE(dev.close(true));
        EXPECT_TRUE(bus0.calls.empty());
        EXPECT_EQ(bus0.openHandles, 1);
    }
    EXPECT_EQ(bus0.calls, (std::vector<std::string>{"release", "close"}));
}

TEST_F(LibusbWin32Role, ReopenReleasesTheHandleKeptAfterTheDeviceWent) {
    platform::usb0::Library lib(api);
    usb::LibUSBDevice dev(lib);
    ASSERT_TRUE(dev.open(vid, pid1));
    EXPECT_TRUE(dev.close(true));  // gone: the handle stays with the backend
    bus0.calls.clear();
    // The handle kept by close(true) is released and closed before the new open, so only one
    // handle is counted afterwards.
    ASSERT_TRUE(dev.open(vid, pid1));
    ASSERT_GE(bus0.calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(bus0.calls.begin(), bus0.calls.begin() + 2),
              (std::vector<std::string>{"release", "close"}));
    EXPECT_EQ(bus0.openHandles, 1);
    EXPECT_TRUE(dev.close(false));
}

TEST_F(LibusbWin32Role, NoMatchingDeviceOrBusFailure) {
    platform::usb0::Library lib(api);
    usb::LibUSBDevice dev(lib);
    // No device has product 0x7777, so open fails, and close without an open device returns false.
    EXPECT_FALSE(dev.open(vid, 0x7777));
    EXPECT_FALSE(dev.close(false));
    // A negative result from usb_find_busses makes open fail, and a read on the unopened device
    // gives -1.
    bus0.findBusses = -2;
    EXPECT_FALSE(dev.open(vid, pid1));
    uint8_t b[8];
    EXPECT_EQ(dev.bulkRead(b, 8, 10), -1);
}

TEST_F(LibusbWin32Role, TransferResultsAreMapped) {
    platform::usb0::Library lib(api);
    usb::LibUSBDevice dev(lib);
    ASSERT_TRUE(dev.open(-1, -1));  // any device: the first on the bus
    uint8_t b[64];
    // usb_bulk_read results pass through MapLibusb0Result: -ETIMEDOUT becomes -116, -ENODEV
    // becomes -5, and a byte count comes back unchanged.
    bus0.bulkReadRc = -ETIMEDOUT;
    EXPECT_EQ(dev.bulkRead(b, 64, 10), -116);
    bus0.bulkReadRc = -ENODEV;
    EXPECT_EQ(dev.bulkRead(b, 64, 10), -5);
    bus0.bulkReadRc = 12;
    EXPECT_EQ(dev.bulkRead(b, 64, 10), 12);
    EXPECT_EQ(dev.bulkWrite(b, 64, 10), 64);
    dev.close(false);
}

TEST(RealLibraries, LoadOrReportUnavailableAndFindNoDeviceHere) {
    // A library that can't be loaded leaves the backend unavailable and unable to open.
    platform::usb0::Library missing("libusb-does-not-exist.so.9");
    usb::LibUSBDevice none(missing);
    EXPECT_FALSE(none.isAvailable());
    EXPECT_FALSE(none.open(product::VendorId(), product::ProductIds()[0]));

    usb::LibUSBDevice legacy;  // libusb-0.1.so.4 is installed; this machine has no USB
    EXPECT_TRUE(legacy.isAvailable());
    EXPECT_FALSE(legacy.open(product::VendorId(), product::ProductIds()[0]));

    usb::WinUSBDevice modern;
    // The libusb-1.0 backend may be absent, so open is checked only when it reports itself
    // available.
    if (modern.isAvailable()) {
        EXPECT_FALSE(modern.open(product::VendorId(), product::ProductIds()[0]));
    }
}

} // namespace
