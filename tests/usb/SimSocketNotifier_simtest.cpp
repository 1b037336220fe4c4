// Arrival and removal of the simulator process as its socket comes and goes.
#include "platform/DeviceNotifier.h"
#include "sim/SocketServer.h"
#include "tests/support/TempDir.h"
#include "usb/SimSocketNotifier.h"
#include "Util/ProductData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

class Server {
public:
    Server(const std::string& path) : simulation_(*sim::BuiltInProfile("v3")), server_(simulation_) {
        std::string error;
        EXPECT_TRUE(server_.listen(path, &error)) << error;
        thread_ = std::thread([this] { server_.run(); });
    }
    ~Server() {
        server_.stop();
        thread_.join();
    }
    sim::KestrixSimulation& simulation() { return simulation_; }

private:
    sim::KestrixSimulation simulation_;
    sim::SocketServer server_;
    std::thread thread_;
};

struct NotifierSeen {
    std::mutex mutex;
    std::vector<platform::DeviceChange> changes;
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return changes.size();
    }
    // The handler a notifier is started with: each change it reports, kept.
    platform::DeviceChangeHandler Record() {
        return [this](const platform::DeviceChange& c) {
            std::lock_guard<std::mutex> lock(mutex);
            changes.push_back(c);
        };
    }
};

// Until cond holds; the limit only ends a wait for what never comes.
bool WaitFor(const std::function<bool()>& cond, milliseconds limit = milliseconds(20000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

TEST(SimSocketNotifier, ReportsEachStopAndStartOfTheSimulatorOnce) {
    kxtest::TempDir temp;
    const std::string path = (temp / "kx.sock").string();
    NotifierSeen seen;
    auto notifier = usb::MakeSimSocketNotifier(path, milliseconds(20));
    auto server = std::make_unique<Server>(path);
    ASSERT_TRUE(usb::SimSocketAnswers(path));
    ASSERT_TRUE(notifier->start(seen.Record()));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(seen.Count(), 0u);  // there at the start: nothing to report

    server.reset();
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 1; }));
    server = std::make_unique<Server>(path);
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 2; }));
    std::this_thread::sleep_for(milliseconds(100));
    notifier->stop();
    server.reset();
    std::this_thread::sleep_for(milliseconds(100));

    ASSERT_EQ(seen.Count(), 2u);  // nothing after stop
    EXPECT_EQ(seen.changes[0].eventCode, platform::kDeviceRemoveComplete);
    EXPECT_EQ(seen.changes[1].eventCode, platform::kDeviceArrival);
    // Named as the Kestrix's own interface, so the main window's filter takes them.
    EXPECT_EQ(seen.changes[0].name,
              platform::UsbDeviceInterfaceName(product::VendorId(), product::ProductIds().front(), "sim"));
    EXPECT_FALSE(usb::SimSocketAnswers(path));
    EXPECT_FALSE(usb::SimSocketAnswers(std::string(200, 'x')));
}

// A simulator started after the watch began (a device plugged in after the program
// started) is one arrival, whatever its device's attach count: a removal in between
// would end a connect the arrival began.
TEST(SimSocketNotifier, ASimulatorStartedAfterTheWatchBeganIsOneArrival) {
    kxtest::TempDir temp;
    const std::string path = (temp / "kx.sock").string();
    NotifierSeen seen;
    auto notifier = usb::MakeSimSocketNotifier(path, milliseconds(20));
    ASSERT_TRUE(notifier->start(seen.Record()));
    std::this_thread::sleep_for(milliseconds(60));
    Server server(path);
    ASSERT_TRUE(WaitFor([&] { return seen.Count() >= 1; }));
    std::this_thread::sleep_for(milliseconds(100));
    notifier->stop();
    ASSERT_EQ(seen.Count(), 1u);
    EXPECT_EQ(seen.changes[0].eventCode, platform::kDeviceArrival);
}

// The simulator keeps running while its device leaves the bus (a disconnect request, a
// reboot, a pulled cable) and comes back: each is a removal and an arrival, even when
// the device is back before the next look.
TEST(SimSocketNotifier, ReportsTheDeviceLeavingAndComingBackWhileTheSimulatorRuns) {
    kxtest::TempDir temp;
    const std::string path = (temp / "kx.sock").string();
    Server server(path);
    NotifierSeen seen;
    auto notifier = usb::MakeSimSocketNotifier(path, milliseconds(20));
    ASSERT_TRUE(notifier->start(seen.Record()));
    std::this_thread::sleep_for(milliseconds(60));

    server.simulation().unplug();  // away until put back
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 1; }));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(seen.Count(), 1u);
    server.simulation().plugIn();
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 2; }));

    // Out and back between two looks (a quick reboot).
    std::this_thread::sleep_for(milliseconds(60));
    server.simulation().unplug(0);
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 4; }));

    // Back and out again between two looks while it was away (the host opened it in
    // between, as an update does after a reboot): that stay is still reported.
    server.simulation().unplug();
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 5; }));
    server.simulation().plugIn();
    server.simulation().unplug();
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 7; }));
    std::this_thread::sleep_for(milliseconds(60));
    notifier->stop();

    const uint32_t expected[] = {platform::kDeviceRemoveComplete, platform::kDeviceArrival,
                                 platform::kDeviceRemoveComplete, platform::kDeviceArrival,
                                 platform::kDeviceRemoveComplete, platform::kDeviceArrival,
                                 platform::kDeviceRemoveComplete};
    ASSERT_EQ(seen.Count(), 7u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(seen.changes[i].eventCode, expected[i]) << i;
}

// What each pair of looks reports, counting the leaves the attach count shows.
TEST(SimSocketNotifier, ChangesBetweenTwoLooks) {
    constexpr uint32_t R = platform::kDeviceRemoveComplete, A = platform::kDeviceArrival;
    struct Case {
        bool wasPresent;
        uint32_t wasAttach;
        bool nowPresent;
        uint32_t nowAttach;
        std::vector<uint32_t> codes;
    } cases[] = {
        {true, 3, true, 3, {}},
        {true, 3, false, 4, {R}},
        {false, 4, true, 4, {A}},
        {true, 3, true, 4, {R, A}},             // rebooted between looks
        {false, 4, false, 5, {A, R}},           // came back and left again while away
        {false, 4, true, 5, {A, R, A}},
        {true, 3, true, 9, {R, A, R, A}},       // many: two are enough
        {false, 7, true, 0, {A}},               // a simulator started anew
        {true, 7, false, 7, {R}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usb::SimSocketChanges(c.wasPresent, c.wasAttach, c.nowPresent, c.nowAttach), c.codes)
            << c.wasPresent << " " << c.wasAttach << " -> " << c.nowPresent << " " << c.nowAttach;
}

} // namespace
