#pragma once
// The run log's one writer: whole texts go to the log file as bytes, in the order they
// reach the writer, each one whole. A thread writes its own text itself while no other
// text is being written or waits its turn; otherwise it hands its text to the writer's
// thread and goes on. No thread ever writes another thread's text, so the GUI thread's
// line costs its own write or a hand-off, never a worker's megabytes. What is handed
// off is bounded: a thread (other than the one that never waits, the GUI thread) whose
// text finds more than kRunLogQueuedBytes waiting stays until the writer has made room.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace kxm {

inline constexpr std::size_t kRunLogQueuedBytes = 1 << 20;

class RunLogWriter {
public:
    RunLogWriter() = default;
    ~RunLogWriter();
    RunLogWriter(const RunLogWriter&) = delete;
    RunLogWriter& operator=(const RunLogWriter&) = delete;

    // The file written (the standard error stream when null) and the thread that never
    // waits for room (the GUI thread; none by default). Not while a write runs.
    void open(std::FILE* file, std::thread::id neverWaits = {});
    // Writes what is handed off, then forgets the file (it is the opener's to close).
    void close();
    bool isOpen() const;
    // `bytes` whole, at the end of the file.
    void write(std::string bytes);
    // Bytes handed off and not yet written.
    std::size_t queuedBytes() const;

private:
    // Writes `bytes` with the lock let go meanwhile, marked as writing.
    void writeOut(std::unique_lock<std::mutex>& lock, const std::string& bytes);
    void run();

    mutable std::mutex mutex_;
    std::condition_variable work_;  // for the writer's thread: texts handed off, or the end
    std::condition_variable room_;  // for threads waiting for room, or for their turn
    std::deque<std::string> queue_;
    std::size_t queued_ = 0;
    bool writing_ = false;  // a text is being written (by its own thread or the writer's)
    bool running_ = false;  // the writer's thread takes texts handed off
    bool stop_ = false;
    bool open_ = false;
    std::FILE* file_ = nullptr;
    std::thread::id neverWaits_;
    std::thread writer_;
};

// The program's run log.
RunLogWriter& RunLog();

// One run-log line of `text` as bytes: the time of day ("HH:MM:SS: "), the text, "\n".
std::string RunLogLine(const std::string& text);

} // namespace kxm
