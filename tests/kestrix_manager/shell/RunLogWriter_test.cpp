#include "kestrix_manager/shell/RunLogWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <vector>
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

// A log file that notes which thread wrote which bytes, and holds every write while it
// is shut.
class GatedLog {
public:
    GatedLog() {
        cookie_io_functions_t io{};
        io.write = [](void* self, const char* data, size_t size) -> ssize_t {
            return static_cast<GatedLog*>(self)->Write(data, size);
        };
        file = fopencookie(this, "w", io);
        setvbuf(file, nullptr, _IONBF, 0);  // each fwrite is one write here
    }
    ~GatedLog() { std::fclose(file); }

    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until a write by `thread` has arrived (and is held, while shut).
    bool WaitForWriteBy(std::thread::id thread) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const auto& [by, bytes] : writes_)
                if (by == thread)
                    return true;
            return false;
        });
    }
    std::string WrittenBy(std::thread::id thread) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string out;
        for (const auto& [by, bytes] : writes_)
            if (by == thread)
                out += bytes;
        return out;
    }
    std::string All() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string out;
        for (const auto& write : writes_)
            out += write.second;
        return out;
    }
    std::FILE* file = nullptr;

private:
    ssize_t Write(const char* data, size_t size) {
        std::unique_lock<std::mutex> lock(mutex_);
        writes_.emplace_back(std::this_thread::get_id(), std::string(data, size));
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        return static_cast<ssize_t>(size);
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::vector<std::pair<std::thread::id, std::string>> writes_;
};

// Waits until `done` holds; false after a bound only a writer that waits where it must
// not reaches.
template <class Done>
bool WaitFor(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The GUI thread's line is written while a worker's text waits behind it: the GUI thread
// writes its own line and nothing else; the worker's text follows, written by another
// thread, in its order.
TEST(RunLogWriter, TheGuiThreadWritesItsOwnLineAndNeverAnotherThreadsText) {
    GatedLog log;
    kxm::RunLogWriter writer;
    std::atomic<bool> go{false};
    std::thread gui([&] {
        while (!go)
            std::this_thread::yield();
        writer.write("the window's line\n");
    });
    writer.open(log.file, gui.get_id());
    go = true;
    ASSERT_TRUE(log.WaitForWriteBy(gui.get_id()));  // held in its own write
    const std::string block(256 * 1024, 'w');
    std::atomic<bool> queued{false};
    std::thread worker([&] {
        writer.write(block);
        queued = true;
    });
    EXPECT_TRUE(WaitFor([&] { return queued.load(); })) << "the worker waited for the window's write";
    const std::thread::id guiId = gui.get_id(), workerId = worker.get_id();
    log.Open();
    gui.join();
    worker.join();
    writer.close();
    // Compared whole, not shown: a quarter of a megabyte.
    EXPECT_TRUE(log.WrittenBy(guiId) == "the window's line\n") << "the window wrote the worker's text";
    EXPECT_TRUE(log.WrittenBy(workerId).empty());
    EXPECT_TRUE(log.All() == "the window's line\n" + block) << "a text was lost or out of its order";
}

// A worker that logs far more than the file takes waits once a megabyte of it waits to
// be written, while the GUI thread's line is handed off at once; everything arrives, in
// order, once the file takes it.
TEST(RunLogWriter, WhatWaitsToBeWrittenIsBoundedAndTheGuiThreadNeverWaitsForIt) {
    GatedLog log;
    kxm::RunLogWriter writer;
    writer.open(log.file, std::this_thread::get_id());
    std::thread first([&] { writer.write("first\n"); });
    ASSERT_TRUE(log.WaitForWriteBy(first.get_id()));  // the file holds it
    const std::string chunk(256 * 1024, 'x');
    constexpr int kChunks = 8;
    std::atomic<int> written{0};
    std::thread flood([&] {
        for (int i = 0; i < kChunks; ++i) {
            writer.write(chunk);
            ++written;
        }
    });
    ASSERT_TRUE(WaitFor([&] { return written == kChunks || writer.queuedBytes() > kxm::kRunLogQueuedBytes; }));
    EXPECT_LT(written.load(), kChunks) << "the worker's megabytes were all queued";
    EXPECT_LE(writer.queuedBytes(), kxm::kRunLogQueuedBytes + chunk.size());
    // The worker waits with its last chunk handed off: the line comes after it.
    const int before = written + 1;
    // The line is handed off at once, the queue full as it is. A write that waits would
    // wait for ever (the file takes nothing until the test lets it): after a bound only
    // such a wait reaches, the file is let go, so that the test fails and ends.
    std::atomic<bool> lineReturned{false}, letGoForTheLine{false};
    std::thread bound([&] {
        if (!WaitFor([&] { return lineReturned.load(); })) {
            letGoForTheLine = true;
            log.Open();
        }
    });
    writer.write("the window's line\n");
    lineReturned = true;
    bound.join();
    EXPECT_FALSE(letGoForTheLine) << "the GUI thread waited for the queue to empty";
    log.Open();
    first.join();
    flood.join();
    writer.close();
    std::string expected = "first\n";
    for (int i = 0; i < kChunks; ++i)
        expected += (i == before ? "the window's line\n" : "") + chunk;
    EXPECT_EQ(log.All().size(), expected.size());
    EXPECT_TRUE(log.All() == expected) << "a text was lost or out of its order";
    EXPECT_EQ(writer.queuedBytes(), 0u);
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
