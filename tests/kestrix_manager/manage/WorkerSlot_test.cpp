// The worker slots: one worker of a kind at a time; a request never waits, nothing asked
// is dropped, and a worker's exception ends its work only.
#include "kestrix_manager/manage/WorkerSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace WorkerSlot_test {

using namespace std::chrono_literals;

// Requests made while one runs neither wait nor replace one another: each runs once, in
// the order asked, one at a time; repeated RequestOnce runs while queued make one run.
TEST(WorkerSlot, RequestsWhileOneRunsQueueInOrderWithoutWaiting) {
    WorkerSlot slot("test");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> ran;
    std::atomic<int> running{0}, most{0};
    auto note = [&](const std::string& what) {
        most = std::max(most.load(), ++running);
        {
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(what);
        }
        --running;
    };
    slot.Request([&] {
        released.wait();
        note("first");
    });
    auto requests = std::async(std::launch::async, [&] {
        slot.Request([&] { note("second"); });
        for (int i = 0; i < 5; ++i)
            slot.RequestOnce([&] { note("listing"); });
        slot.Request([&] { note("third"); });
        slot.RequestOnce([&] { note("listing"); });
    });
    EXPECT_EQ(requests.wait_for(2s), std::future_status::ready);  // none of them waited
    EXPECT_TRUE(slot.IsRunning());
    release.set_value();
    requests.get();
    slot.Join();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "listing", "third", "listing"}));
    EXPECT_EQ(most, 1);
    EXPECT_FALSE(slot.IsRunning());
    // Idle again: the next request runs at once.
    slot.Request([&] { note("again"); });
    slot.Join();
    EXPECT_EQ(ran.back(), "again");
}

// An exception of any kind ends that work: the failure handler hears what failed, and the
// work queued after it still runs.
TEST(WorkerSlot, AWorkersExceptionGoesToItsFailureAndTheSlotGoesOn) {
    std::mutex mutex;
    std::vector<std::string> failures;
    WorkerSlot slot("test", [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(what);
    });
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> after{0};
    slot.Request([&] {
        released.wait();
        throw std::bad_alloc();
    });
    slot.Request([] { throw std::runtime_error("the reply was cut short"); });
    slot.Request([] { throw 7; });
    slot.Request([&] { ++after; });
    release.set_value();
    slot.Join();
    EXPECT_EQ(after, 1);
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0], std::bad_alloc().what());
    EXPECT_EQ(failures[1], "the reply was cut short");
    EXPECT_EQ(failures[2], "an unknown error");
}

}  // namespace WorkerSlot_test
