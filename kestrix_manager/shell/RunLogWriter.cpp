#include "kestrix_manager/shell/RunLogWriter.h"

#include <ctime>

namespace kxm {

void RunLogWriter::open(std::FILE* file) {
    std::lock_guard<std::mutex> writing(writeMutex_);
    std::lock_guard<std::mutex> lock(queueMutex_);
    file_ = file;
    open_ = true;
}

void RunLogWriter::close() {
    std::lock_guard<std::mutex> writing(writeMutex_);
    drain();
    std::lock_guard<std::mutex> lock(queueMutex_);
    open_ = false;
    file_ = nullptr;
}

bool RunLogWriter::isOpen() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return open_;
}

void RunLogWriter::write(std::string bytes) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.push_back(std::move(bytes));
    }
    // Queued first, then tried: a writer that holds the lock now looks at the queue
    // again after it lets go, so nothing queued is left behind.
    while (writeMutex_.try_lock()) {
        drain();
        writeMutex_.unlock();
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (queue_.empty())
            return;
    }
}

void RunLogWriter::drain() {
    for (;;) {
        std::deque<std::string> batch;
        std::FILE* file = nullptr;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            batch.swap(queue_);
            file = file_ ? file_ : stderr;
        }
        if (batch.empty())
            return;
        for (const auto& bytes : batch)
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fflush(file);
    }
}

RunLogWriter& RunLog() {
    static RunLogWriter writer;
    return writer;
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
