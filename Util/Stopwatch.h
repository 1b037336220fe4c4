#pragma once
// Stopwatch: elapsed wall time in milliseconds on the high-resolution counter.
// SleepFor: the pause that every polling loop and settling wait is written with.
#include <memory>

class Stopwatch {
public:
    // Runs from construction; there is no separate start.
    Stopwatch();
    ~Stopwatch();
    Stopwatch(const Stopwatch&) = delete;
    Stopwatch& operator=(const Stopwatch&) = delete;

    // Milliseconds since construction or the last Restart, with fractions.
    double ElapsedMilliseconds() const;
    void Restart();

private:
    struct Counts;
    std::unique_ptr<Counts> counts_;
};

// Blocks the calling thread for seconds * 1000 + milliseconds milliseconds. A
// negative total waits not at all (it never wraps into a wait of weeks).
void SleepFor(int seconds, int milliseconds);
