#include "kestrix_manager/shell/RunLogWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

// A pipe as the log file, so that a write stays in the kernel until the test reads.
struct RunLogPipe {
    RunLogPipe() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        readEnd = fds[0];
        file = fdopen(fds[1], "w");
    }
    ~RunLogPipe() {
        if (file)
            std::fclose(file);
        close(readEnd);
    }
    int pending() const {
        int bytes = 0;
        ioctl(readEnd, FIONREAD, &bytes);
        return bytes;
    }
    std::string readAll(std::size_t count) {
        std::string out;
        char buffer[65536];
        while (out.size() < count) {
            const ssize_t got = read(readEnd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }
    int readEnd = -1;
    std::FILE* file = nullptr;
};

TEST(RunLogWriter, ALineNeverWaitsForAnotherThreadsLongWriteAndBothArriveWhole) {
    RunLogPipe pipe;
    kxm::RunLogWriter writer;
    writer.open(pipe.file);
    // The worker's block is larger than the pipe holds: its write stays in progress
    // until the test reads.
    const std::string block(4 * 1024 * 1024, 'w');
    std::thread worker([&] { writer.write(block); });
    while (pipe.pending() == 0)
        std::this_thread::yield();
    auto line = std::async(std::launch::async, [&] { writer.write("the window's line\n"); });
    // Only a writer that waits for the worker's write is still here after the bound.
    const bool returned = line.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the line waited for the worker's write";
    const std::string got = pipe.readAll(block.size() + 18);
    worker.join();
    line.wait();
    writer.close();
    EXPECT_EQ(got.size(), block.size() + 18);
    EXPECT_TRUE(got.compare(0, block.size(), block) == 0) << "the block arrives whole and first";
    EXPECT_EQ(got.substr(block.size()), "the window's line\n");
}

TEST(RunLogWriter, LinesFromManyThreadsArriveWholeAndNoneIsLost) {
    RunLogPipe pipe;
    kxm::RunLogWriter writer;
    writer.open(pipe.file);
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::string expected;
    std::vector<std::thread> threads;
    std::size_t total = 0;
    for (int t = 0; t < kThreads; ++t)
        total += kLines * (std::string(200, static_cast<char>('a' + t)).size() + 1);
    std::string got;
    std::thread reader([&] { got = pipe.readAll(total); });
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&writer, t] {
            for (int i = 0; i < kLines; ++i)
                writer.write(std::string(200, static_cast<char>('a' + t)) + "\n");
        });
    for (auto& thread : threads)
        thread.join();
    writer.close();  // writes what is still queued
    reader.join();
    ASSERT_EQ(got.size(), total);
    int counts[kThreads] = {};
    for (std::size_t at = 0; at < got.size(); at += 201) {
        const char c = got[at];
        ASSERT_TRUE(c >= 'a' && c < 'a' + kThreads);
        EXPECT_EQ(got.substr(at, 201), std::string(200, c) + "\n") << "a line was cut at " << at;
        ++counts[c - 'a'];
    }
    for (int count : counts)
        EXPECT_EQ(count, kLines);
}

// The time of day is the locale's (as long as its form is: "20:15:02" in the C locale,
// "08:15:02 PM" in an English one), taken as the line is made.
TEST(RunLogWriter, ALineIsTheTimeOfDayTheTextAndAnEnd) {
    const auto timeOfDay = [](std::time_t at) {
        std::tm local{};
        localtime_r(&at, &local);
        char stamp[64];
        return std::string(stamp, std::strftime(stamp, sizeof stamp, "%X", &local));
    };
    const std::time_t before = std::time(nullptr);
    const std::string line = kxm::RunLogLine("unpacked");
    const std::time_t after = std::time(nullptr);
    const std::string end = ": unpacked\n";
    ASSERT_GT(line.size(), end.size());
    EXPECT_EQ(line.substr(line.size() - end.size()), end);
    const std::string stamp = line.substr(0, line.size() - end.size());
    EXPECT_TRUE(stamp == timeOfDay(before) || stamp == timeOfDay(after)) << stamp;
}

} // namespace
