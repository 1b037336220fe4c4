// Following a device-side operation by its status word.
#include "kestrix_manager/update/DeviceStatus.h"
#include "tests/kestrix_manager/update/UpdateSimFixture.h"

namespace {

using kxtest::Profile;
using kxtest::UpdateSimTest;
using update::ProgressEvent;

class DeviceStatus : public UpdateSimTest {
protected:
    // A device whose next operation reports `ramp`, one value per poll.
    void deviceWithRamp(std::vector<int> ramp) {
        auto p = Profile();
        p.statusRamp = std::move(ramp);
        makeDevice(p);
        ASSERT_TRUE(connection->device()->preUpdate("a", "b"));  // starts an operation
    }
};

TEST_F(DeviceStatus, EveryValueReadIsPostedUntilComplete) {
    deviceWithRamp({10, 60, 100});
    EXPECT_TRUE(kx_funcs::get_status(&sink, *connection, "Running final update..."));
    const auto posted = sink.of(ProgressEvent::SecondaryProgress);
    ASSERT_EQ(3u, posted.size());
    EXPECT_EQ(10, posted[0].value);
    EXPECT_EQ(60, posted[1].value);
    EXPECT_EQ(100, posted[2].value);
    EXPECT_EQ("Running final update...", posted[2].text);

    // Without a text nothing is posted.
    deviceWithRamp({10, 100});
    EXPECT_TRUE(kx_funcs::get_status(&sink, *connection, ""));
    EXPECT_EQ(3u, sink.events().size());
}

TEST_F(DeviceStatus, FailuresEndThePolling) {
    deviceWithRamp({10, -3});
    EXPECT_FALSE(kx_funcs::get_status(&sink, *connection, ""));
    EXPECT_TRUE(logged("status= -3"));

    deviceWithRamp({10});
    sim::CommandFault refuse;
    refuse.kind = sim::CommandFault::Kind::ErrorReply;
    kx().injectFault(0x19, refuse);
    EXPECT_FALSE(kx_funcs::get_status(&sink, *connection, ""));
    EXPECT_TRUE(logged("failed to get status"));
}

// A status that stops moving below 100 is given up on once it has stood still for the
// stall limit; a moving one is not.
TEST_F(DeviceStatus, AStuckStatusEndsAtTheStallLimit) {
    auto t = kxtest::FastTiming();
    t.statusStallMs = 2000;
    kx_funcs::ScopedWaitTiming stall(t);
    deviceWithRamp({20, 40, 40, 40, 40, 40, 40, 40, 40, 40, 60, 100});
    EXPECT_FALSE(kx_funcs::get_status(&sink, *connection, ""));
    EXPECT_TRUE(logged("status did not change for 2 s, giving up"));

    deviceWithRamp({20, 40, 40, 40, 40, 60, 100});
    EXPECT_TRUE(kx_funcs::get_status(&sink, *connection, ""));
}

} // namespace
