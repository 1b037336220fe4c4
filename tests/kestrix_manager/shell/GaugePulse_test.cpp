/*
 * Tests GaugePulse, which calls its callback from its own thread with gauge values. The values
 * rise from 0 to 100 in steps of 10, pause at the full gauge, then start again. Start refuses a
 * second thread while one runs. Stop must return promptly even during a long pause, and the pulse
 * can be started again afterwards.
 */
#include "kestrix_manager/shell/GaugePulse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(GaugePulse, FillsInTenStepsHoldsAndStartsAgain) {
    std::mutex m;
    std::vector<std::pair<int, Clock::time_point>> ticks;
    // The callback runs on the pulse's thread, so the tick log is guarded by a mutex that the test
    // also takes before reading.
    kxm::GaugePulse pulse([&](int v) {
        std::lock_guard<std::mutex> lock(m);
        ticks.emplace_back(v, Clock::now());
    });
    ASSERT_TRUE(pulse.Start());
    EXPECT_FALSE(pulse.Start());  // one thread only
    // Ten steps of about 200 ms plus a full-gauge hold of about 600 ms come to roughly 2600 ms. So
    // 2900 ms is enough to see the twelfth tick, the restart at 0.
    std::this_thread::sleep_for(milliseconds(2900));
    pulse.Stop();
    std::lock_guard<std::mutex> lock(m);
    ASSERT_GE(ticks.size(), 12u);
    for (int i = 0; i <= 10; ++i)
        EXPECT_EQ(ticks[i].first, i * 10);
    EXPECT_EQ(ticks[11].first, 0);
    auto gap = [&](size_t i) {
        return std::chrono::duration_cast<milliseconds>(ticks[i].second - ticks[i - 1].second).count();
    };
    EXPECT_GE(gap(1), 190);
    EXPECT_LE(gap(1), 300);
    EXPECT_GE(gap(11), 590);  // full gauge held
    EXPECT_LE(gap(11), 750);
}

TEST(GaugePulse, StopReturnsWithoutWaitingOutThePause) {
    // A pause of a minute: a Stop that waited it out could not pass for a slow machine.
    kxm::GaugePulse pulse([](int) {}, std::chrono::minutes(1));
    pulse.Stop();  // not running: nothing to do
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pulse.Start());
        EXPECT_TRUE(pulse.IsRunning());
        std::this_thread::sleep_for(milliseconds(30));
        auto t0 = Clock::now();
        pulse.Stop();
        EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count(), 5000);
        EXPECT_FALSE(pulse.IsRunning());
    }
}
