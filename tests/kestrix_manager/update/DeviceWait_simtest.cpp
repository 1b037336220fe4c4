// Waiting for the Kestrix to come back and to go, on a counting clock: every nominal
// 100 ms poll is one count, and the device changes at a chosen count.
#include "kestrix_manager/update/DeviceWait.h"
#include "tests/kestrix_manager/update/UpdateSimFixture.h"

#include <functional>

namespace {

using kxtest::Profile;
using kxtest::UpdateSimTest;

class DeviceWait : public UpdateSimTest {
protected:
    // A clock that only counts polls and runs `at` once the count reaches `when`.
    void countingClock(int when, std::function<void()> at, int returnLimitMs = 60000,
                       int detachLimitMs = 60000) {
        kx_funcs::WaitTiming t;
        t.sleep = [this, when, at](int ms) {
            EXPECT_EQ(100, ms);
            if (++polls == when && at)
                at();
        };
        t.returnLimitMs = returnLimitMs;
        t.detachLimitMs = detachLimitMs;
        clock.reset();  // the previous scope puts its own predecessor back first
        clock = std::make_unique<kx_funcs::ScopedWaitTiming>(t);
    }
    // The device is off the bus and the connection's handle closed.
    void deviceGone() {
        kx().unplug(-1);
        connection->device()->disconnect();
    }

    int polls = 0;
    std::atomic<bool> cancel{false};
    std::unique_ptr<kx_funcs::ScopedWaitTiming> clock;
};

// The device is re-opened on every second failed one-second cycle, never the first:
// back during the first cycle, it is found by the re-open of the second; back during the
// second cycle (after that re-open), only by the re-open of the fourth. Once open again it
// is found at the next poll, not a whole cycle later.
TEST_F(DeviceWait, ComingBackIsFoundByTheReopenOfEverySecondCycle) {
    const struct {
        int backAtPoll;
        int pollsWaited;
    } cases[] = {{5, 11}, {15, 31}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backAtPoll);
        makeDevice(Profile());
        deviceGone();
        polls = 0;
        countingClock(c.backAtPoll, [this] { kx().plugIn(); });
        clearLog();
        EXPECT_TRUE(kx_funcs::wait_for_kx_connection(*connection, cancel));
        EXPECT_EQ(c.pollsWaited, polls);
        EXPECT_TRUE(logged("connecting to device"));
    }
    // Opened by someone else (the window's arrival handler): found at the next poll.
    makeDevice(Profile());
    deviceGone();
    polls = 0;
    countingClock(3, [this] {
        kx().plugIn();
        connection->device()->connect();
    });
    EXPECT_TRUE(kx_funcs::wait_for_kx_connection(*connection, cancel));
    EXPECT_EQ(3, polls);
}

TEST_F(DeviceWait, CancelAndTheReturnLimitEndTheWaitForAnAbsentDevice) {
    makeDevice(Profile());
    deviceGone();
    countingClock(0, nullptr, 3000);
    cancel = true;
    EXPECT_FALSE(kx_funcs::wait_for_kx_connection(*connection, cancel));
    EXPECT_EQ(0, polls);
    EXPECT_TRUE(logged("connecting to device"));

    // A device that never comes back ends the wait at the limit, as a cancel would.
    cancel = false;
    EXPECT_FALSE(kx_funcs::wait_for_kx_connection(*connection, cancel));
    EXPECT_EQ(30, polls);
    EXPECT_TRUE(logged("device did not come back"));
}

TEST_F(DeviceWait, WaitingForTheDeviceToGo) {
    makeDevice(Profile());
    // Gone already: no poll at all.
    {
        countingClock(0, nullptr);
        connection->device()->disconnect();
        EXPECT_FALSE(kx_funcs::wait_while_connected(*connection, cancel));
        EXPECT_EQ(0, polls);
    }
    // Goes at the fifth poll.
    ASSERT_TRUE(connection->device()->connect());
    polls = 0;
    countingClock(5, [this] { deviceGone(); });
    EXPECT_FALSE(kx_funcs::wait_while_connected(*connection, cancel));
    EXPECT_EQ(5, polls);

    // Never goes: the detach limit ends the wait as a cancel does, still connected.
    kx().plugIn();
    ASSERT_TRUE(connection->device()->connect());
    polls = 0;
    countingClock(0, nullptr, 60000, 2000);
    EXPECT_TRUE(kx_funcs::wait_while_connected(*connection, cancel));
    EXPECT_EQ(20, polls);
    EXPECT_TRUE(logged("device did not disconnect"));
    cancel = true;
    EXPECT_TRUE(kx_funcs::wait_while_connected(*connection, cancel));
}

} // namespace
