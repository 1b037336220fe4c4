#include "Util/Stopwatch.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cstdint>

struct Stopwatch::Counts {
    std::int64_t frequency;
    std::int64_t start;
};

Stopwatch::Stopwatch() : counts_(new Counts{platform::PerformanceFrequency(), 0}) {
    counts_->start = platform::PerformanceCounter();
}

Stopwatch::~Stopwatch() = default;

double Stopwatch::ElapsedMilliseconds() const {
    const double now = static_cast<double>(platform::PerformanceCounter());
    const double start = static_cast<double>(counts_->start);
    const double frequency = static_cast<double>(counts_->frequency);
    return (now - start) / frequency * 1000.0;
}

void Stopwatch::Restart() {
    counts_->start = platform::PerformanceCounter();
}

void SleepFor(int seconds, int milliseconds) {
    // Computed wide and clamped: a negative total would otherwise become a wait of
    // about 49 days, and 0xFFFFFFFF means an endless wait to the Windows pause.
    const std::int64_t total = std::int64_t{seconds} * 1000 + milliseconds;
    const std::int64_t clamped = std::clamp<std::int64_t>(total, 0, 0xFFFFFFFE);
    platform::SleepMilliseconds(static_cast<std::uint32_t>(clamped));
}
