/*
 * Tests OpenFileHold, a first-in, first-out queue for paths asked to be opened. A path arriving
 * while not ready is held. While any path is held, a new arrival is held too, even when ready.
 * TakeNext hands out one path at a time, and only when ready. The queue holds at most kMaxHeld
 * paths and drops any beyond that.
 */
#include "kestrix_manager/shell/OpenFileHold.h"

#include <gtest/gtest.h>

namespace {

using Arrival = kxm::OpenFileHold::Arrival;

TEST(OpenFileHold, HoldsWhileNotReadyThenHandsOnOneAtATimeInOrder) {
    kxm::OpenFileHold hold;
    EXPECT_EQ(hold.Arrive("/a", false), Arrival::Held);
    EXPECT_EQ(hold.Arrive("/b", false), Arrival::Held);
    // Not being ready yields nothing, even with two paths held.
    EXPECT_FALSE(hold.TakeNext(false));
    EXPECT_EQ(hold.HeldCount(), 2u);
    // A path arriving when ready still waits behind the held ones.
    EXPECT_EQ(hold.Arrive("/c", true), Arrival::Held);
    EXPECT_EQ(hold.TakeNext(true), std::optional<std::string>("/a"));
    EXPECT_FALSE(hold.TakeNext(false));
    EXPECT_EQ(hold.TakeNext(true), std::optional<std::string>("/b"));
    EXPECT_EQ(hold.TakeNext(true), std::optional<std::string>("/c"));
    EXPECT_FALSE(hold.TakeNext(true));
    // Only with an empty queue and ready is a path passed straight through, without being held.
    EXPECT_EQ(hold.Arrive("/d", true), Arrival::HandOnNow);
    EXPECT_EQ(hold.HeldCount(), 0u);
}

TEST(OpenFileHold, DropsBeyondItsLimit) {
    kxm::OpenFileHold hold;
    for (std::size_t i = 0; i < kxm::OpenFileHold::kMaxHeld; ++i)
        ASSERT_EQ(hold.Arrive("/f" + std::to_string(i), false), Arrival::Held);
    EXPECT_EQ(hold.Arrive("/late", false), Arrival::Dropped);
    // A full queue drops the path even when ready, instead of handing it on.
    EXPECT_EQ(hold.Arrive("/late", true), Arrival::Dropped);
    EXPECT_EQ(hold.TakeNext(true), std::optional<std::string>("/f0"));
    // Taking one path frees one slot, so the next arrival fits again.
    EXPECT_EQ(hold.Arrive("/now-fits", false), Arrival::Held);
}

} // namespace
