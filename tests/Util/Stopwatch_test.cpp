#include "Util/Stopwatch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>

namespace {

double MeasureSleep(int seconds, int milliseconds) {
    auto start = std::chrono::steady_clock::now();
    SleepFor(seconds, milliseconds);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

TEST(Stopwatch, RunsFromConstructionAndNeverGoesBack) {
    Stopwatch watch;
    double first = watch.ElapsedMilliseconds();
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 500.0);  // from zero, however busy the machine
    double second = watch.ElapsedMilliseconds();
    EXPECT_GE(second, first);
    SleepFor(0, 100);
    EXPECT_GE(watch.ElapsedMilliseconds(), 99.0);
}

TEST(Stopwatch, RestartBringsElapsedBackNearZero) {
    // Long enough before the restart that a busy machine's delay after it never reaches it.
    Stopwatch watch;
    SleepFor(1, 0);
    ASSERT_GE(watch.ElapsedMilliseconds(), 999.0);
    watch.Restart();
    EXPECT_LT(watch.ElapsedMilliseconds(), 500.0);
}

TEST(Stopwatch, KeepsFractionsOfAMillisecond) {
    Stopwatch watch;
    // Two readings in a row lie well within one millisecond yet are distinct values
    // of a fine counter, not whole milliseconds. The closest of a few pairs is taken,
    // since a loaded machine may preempt the thread between any two readings.
    double closest = 1e9;
    double a = 0;
    for (int i = 0; i < 20; ++i) {
        a = watch.ElapsedMilliseconds();
        const double b = watch.ElapsedMilliseconds();
        closest = std::min(closest, b - a);
    }
    EXPECT_LT(closest, 1.0);
    EXPECT_NE(a, static_cast<double>(static_cast<long long>(a)));
}

TEST(SleepFor, AddsSecondsAndMilliseconds) {
    EXPECT_LT(MeasureSleep(0, 0), 20.0);
    EXPECT_GE(MeasureSleep(0, 50), 49.0);
    // One second less 950 ms: the seconds count as whole thousands.
    double total = MeasureSleep(1, -950);
    EXPECT_GE(total, 49.0);
    EXPECT_LT(total, 500.0);
}

TEST(SleepFor, NegativeTotalReturnsAtOnce) {
    EXPECT_LT(MeasureSleep(0, -1), 20.0);
    EXPECT_LT(MeasureSleep(-1, 0), 20.0);
    EXPECT_LT(MeasureSleep(-2147483647 - 1, -2147483647 - 1), 20.0);
}

} // namespace
