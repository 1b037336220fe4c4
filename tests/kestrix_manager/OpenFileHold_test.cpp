/*
 * Checks that paths arriving before the agreements are accepted, while startup checks run, or
 * while busy are held, and that TakeReleased hands them out in arrival order once these conditions
 * clear.
 */
#include "kestrix_manager/OpenFileHold.h"

#include <gtest/gtest.h>

namespace {

using Arrival = kxm::OpenFileHold::Arrival;

TEST(OpenFileHold, HoldsUntilAcceptedAndNotBusyThenReleasesInOrder) {
    kxm::OpenFileHold hold;
    EXPECT_EQ(hold.Arrive("/a"), Arrival::Held);  // agreements not yet accepted
    hold.SetStartupChecksRunning(true);
    hold.SetAgreementsAccepted(true);
    EXPECT_EQ(hold.Arrive("/b"), Arrival::Held);  // checks still running
    EXPECT_TRUE(hold.TakeReleased().empty());
    hold.SetStartupChecksRunning(false);
    hold.SetBusy(true);
    EXPECT_EQ(hold.Arrive("/c"), Arrival::Held);
    EXPECT_TRUE(hold.TakeReleased().empty());
    hold.SetBusy(false);
    // Only once the last condition clears does TakeReleased return all three held paths, oldest
    // first, leaving the hold empty so /d is handed on at once.
    EXPECT_EQ(hold.TakeReleased(), (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_EQ(hold.HeldCount(), 0u);
    EXPECT_EQ(hold.Arrive("/d"), Arrival::HandOnNow);
}

TEST(OpenFileHold, NewPathWaitsBehindHeldOnes) {
    kxm::OpenFileHold hold;
    hold.Arrive("/a");
    hold.SetAgreementsAccepted(true);
    // /a has not been taken yet, so /b queues behind it rather than passing it.
    EXPECT_EQ(hold.Arrive("/b"), Arrival::Held);
    EXPECT_EQ(hold.TakeReleased(), (std::vector<std::string>{"/a", "/b"}));
}

TEST(OpenFileHold, DropsBeyondItsLimit) {
    kxm::OpenFileHold hold;
    for (std::size_t i = 0; i < kxm::OpenFileHold::kMaxHeld; ++i)
        ASSERT_EQ(hold.Arrive("/f" + std::to_string(i)), Arrival::Held);
    // With the hold full, the extra path is dropped and no older one is pushed out: /f0 still
    // comes out first.
    EXPECT_EQ(hold.Arrive("/late"), Arrival::Dropped);
    hold.SetAgreementsAccepted(true);
    const auto released = hold.TakeReleased();
    ASSERT_EQ(released.size(), kxm::OpenFileHold::kMaxHeld);
    EXPECT_EQ(released.front(), "/f0");
}

} // namespace
