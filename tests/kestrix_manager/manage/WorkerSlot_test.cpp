// The worker slots: one worker of a kind at a time; a request never waits, nothing asked
// is dropped, and a worker's exception ends its work only.
#include "kestrix_manager/manage/WorkerSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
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
    EXPECT_EQ(requests.wait_for(2s), std::future_status::ready);  // none of them waited (a wait lasts until the release)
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

// What a finished work captured may take long to go (a last handle closed, a big result
// freed): a request made meanwhile returns at once, whether the slot is idle by then or
// the next work is queued behind it, and the work's end notice follows only once its
// captures are gone.
TEST(WorkerSlot, ARequestNeverWaitsForAFinishedWorksCapturesAndItsEndFollowsThem) {
    struct SlowToGo {
        std::promise<void>& going;
        std::atomic<bool>& gone;
        ~SlowToGo() {
            going.set_value();
            std::this_thread::sleep_for(400ms);  // the cost of the capture's own end
            gone.store(true);
        }
    };
    const struct {
        const char* name;
        bool queued;  // the slow work waits its turn between two others
    } cases[] = {{"the slot idle after it", false}, {"the slow work queued between others", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerSlot slot("test");
        std::promise<void> release, going;
        std::atomic<bool> gone{false};
        std::promise<bool> ended;
        if (c.queued)
            slot.Request([f = release.get_future().share()] { f.wait(); });
        slot.Request([held = std::shared_ptr<SlowToGo>(new SlowToGo{going, gone})] {}, [&] { ended.set_value(gone.load()); });
        if (c.queued) {
            slot.Request([] {});
            release.set_value();
        }
        going.get_future().wait();  // the captures are going now
        const auto asked = std::chrono::steady_clock::now();
        std::atomic<bool> next{false};
        slot.Request([&] { next = true; });
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 100ms) << "the request waited for the captures";
        EXPECT_TRUE(ended.get_future().get()) << "the end was told before the captures were gone";
        slot.Join();
        EXPECT_TRUE(next);
    }
}

// Each work's end notice follows its own work, in the order asked, after the slot is idle
// when nothing more is queued; a listing asked for while one is queued tells its asker's
// end after that one run; a notice that throws goes to the failure handler.
TEST(WorkerSlot, EndNoticesFollowTheirWorkInOrderAndSeeTheSlotIdle) {
    std::mutex mutex;
    std::vector<std::string> seen;
    std::vector<std::string> failures;
    WorkerSlot slot("test", [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(what);
    });
    auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(what);
    };
    std::promise<void> release;
    std::promise<bool> idleAtLast;
    slot.Request([f = release.get_future().share(), &note] {
        f.wait();
        note("first");
    }, [&] { note("first ended"); });
    slot.Request([] { throw std::runtime_error("the device went"); }, [&] { note("failed ended"); });
    slot.RequestOnce([&] { note("listing"); }, [&] { note("listing ended for one"); });
    slot.RequestOnce([&] { note("listing"); }, [&] { note("listing ended for two"); });
    slot.Request([&] { note("last"); }, [&] {
        note("last ended");
        idleAtLast.set_value(!slot.IsRunning());
        throw std::runtime_error("the notice failed");
    });
    release.set_value();
    EXPECT_TRUE(idleAtLast.get_future().get());
    slot.Join();
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "first ended", "failed ended", "listing",
                                               "listing ended for one", "listing ended for two", "last",
                                               "last ended"}));
    EXPECT_EQ(failures, (std::vector<std::string>{"the device went", "the notice failed"}));
}

}  // namespace WorkerSlot_test
