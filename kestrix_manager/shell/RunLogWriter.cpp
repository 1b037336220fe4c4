#include "kestrix_manager/shell/RunLogWriter.h"

#include <ctime>

namespace kxm {

RunLogWriter::~RunLogWriter() { close(); }

void RunLogWriter::open(std::FILE* file, std::thread::id neverWaits) {
    std::lock_guard<std::mutex> lock(mutex_);
    file_ = file;
    open_ = true;
    neverWaits_ = neverWaits;
    if (!running_) {
        running_ = true;
        writer_ = std::thread([this] { run(); });
    }
}

void RunLogWriter::close() {
    std::thread writer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        writer.swap(writer_);
    }
    work_.notify_all();
    if (writer.joinable())
        writer.join();  // once it has written every text handed off
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return !writing_; });
    stop_ = false;
    open_ = false;
    file_ = nullptr;
}

bool RunLogWriter::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

std::size_t RunLogWriter::queuedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_;
}

void RunLogWriter::write(std::string bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) {
        // No writer's thread (before the log is open, after it is closed): in turn.
        room_.wait(lock, [this] { return !writing_; });
    } else if (writing_ || !queue_.empty()) {
        // Behind another text: handed off, in its place in the order.
        queued_ += bytes.size();
        queue_.push_back(std::move(bytes));
        work_.notify_one();
        if (std::this_thread::get_id() != neverWaits_)
            room_.wait(lock, [this] { return queued_ <= kRunLogQueuedBytes || !running_; });
        return;
    }
    writeOut(lock, bytes);
    // What was handed off meanwhile is the writer's thread's.
    work_.notify_one();
    room_.notify_all();
}

void RunLogWriter::writeOut(std::unique_lock<std::mutex>& lock, const std::string& bytes) {
    // The lock is let go while the file takes the text: others hand theirs off meanwhile.
    writing_ = true;
    std::FILE* file = file_ ? file_ : stderr;
    lock.unlock();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
    lock.lock();
    writing_ = false;
}

void RunLogWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return !writing_ && (stop_ || !queue_.empty()); });
        if (queue_.empty())
            break;  // stopped, with everything written
        std::string bytes = std::move(queue_.front());
        queue_.pop_front();
        writeOut(lock, bytes);
        queued_ -= bytes.size();
        room_.notify_all();
    }
    running_ = false;
    room_.notify_all();
}

RunLogWriter& RunLog() {
    // Never destroyed: a line logged while the program ends finds it still there.
    static RunLogWriter* writer = new RunLogWriter;
    return *writer;
}

std::string RunLogLine(const std::string& text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%X: ", &local);
    std::string line;
    line.reserve(length + text.size() + 1);
    line.append(stamp, length);
    line += text;
    line += '\n';
    return line;
}

} // namespace kxm
