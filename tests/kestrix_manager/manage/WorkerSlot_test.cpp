// The page's worker slots: one worker of a kind at a time; a request never waits.
#include "kestrix_manager/manage/WorkerSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace WorkerSlot_test {

using namespace std::chrono_literals;

TEST(WorkerSlot, StartWaitsForThePreviousWorkerOfItsKind) {
    WorkerSlot slot;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> running{0}, most{0}, runs{0};
    auto work = [&] {
        most = std::max(most.load(), ++running);
        released.wait();
        --running;
        ++runs;
    };
    slot.Start(work);
    auto second = std::async(std::launch::async, [&] { slot.Start(work); });
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);  // waits for the first
    release.set_value();
    second.get();
    slot.Join();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(most, 1);
}

TEST(WorkerSlot, RequestsWhileOneRunsMakeOneMoreRunWithoutWaiting) {
    WorkerSlot slot;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> runs{0};
    slot.Request([&] {
        released.wait();
        ++runs;
    });
    auto requests = std::async(std::launch::async, [&] {
        for (int i = 0; i < 5; ++i)
            slot.Request([&] { ++runs; });
    });
    EXPECT_EQ(requests.wait_for(2s), std::future_status::ready);  // none of them waited
    EXPECT_TRUE(slot.IsRunning());
    release.set_value();
    requests.get();
    slot.Join();
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(slot.IsRunning());
    // Idle again: the next request runs at once.
    slot.Request([&] { ++runs; });
    slot.Join();
    EXPECT_EQ(runs, 3);
}

}  // namespace WorkerSlot_test
