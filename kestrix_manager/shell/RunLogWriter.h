#pragma once
// The run log's one writer: whole texts go to the log file as bytes, in the order they
// reach the file, each one whole. A thread that writes never waits for another one's
// write: while one thread writes, the texts of others are queued, and the writing thread
// writes them after its own before it lets go. So the GUI thread's lines never wait for
// a worker's long block.
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

namespace kxm {

class RunLogWriter {
public:
    // The file written (the standard error stream when null). Not while a write runs.
    void open(std::FILE* file);
    // Writes what is queued, then forgets the file (it is the opener's to close).
    void close();
    bool isOpen() const;
    // `bytes` whole, at the end of the file (queued when another thread writes).
    void write(std::string bytes);

private:
    void drain();

    mutable std::mutex queueMutex_;
    std::deque<std::string> queue_;
    bool open_ = false;
    std::mutex writeMutex_;  // held only by the thread that writes; never waited for
    std::FILE* file_ = nullptr;
};

// The program's run log.
RunLogWriter& RunLog();

// One run-log line of `text` as bytes: the time of day ("HH:MM:SS: "), the text, "\n".
std::string RunLogLine(const std::string& text);

} // namespace kxm
