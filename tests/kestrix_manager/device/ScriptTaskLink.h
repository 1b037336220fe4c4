#pragma once
// A device task link that plays a script: each read takes the next item (bytes, cut to
// the length asked with the rest kept, or a result code); an empty script answers
// `idle`. Writes are recorded and may add items (a device that answers a question).
#include "kestrix_manager/device/KXTaskOutput.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kxtest {

class ScriptTaskLink : public KXTaskLink {
public:
    struct Item {
        std::string bytes;
        int code = 0;  // used when bytes is empty: a negative code or 0 (an empty read)
    };

    void add(const std::string& bytes) { std::lock_guard<std::mutex> l(m_); items_.push_back({bytes, 0}); }
    void addCode(int code) { std::lock_guard<std::mutex> l(m_); items_.push_back({std::string(), code}); }
    // Called with each write; may add items.
    std::function<void(const std::string& written)> onWrite;

    bool tasksSupported() override { return supported; }
    bool connected() override { return isConnected; }
    bool startTask(const std::string& command) override {
        starts.push_back(command);
        return startOk;
    }
    int read(uint8_t* buffer, int length) override {
        std::lock_guard<std::mutex> l(m_);
        ++reads;
        askedLengths.push_back(length);
        if (items_.empty())
            return idle;
        Item& item = items_.front();
        if (item.bytes.empty()) {
            const int code = item.code;
            items_.pop_front();
            return code;
        }
        const size_t n = std::min(item.bytes.size(), static_cast<size_t>(std::max(length, 0)));
        std::memcpy(buffer, item.bytes.data(), n);
        item.bytes.erase(0, n);
        if (item.bytes.empty())
            items_.pop_front();
        return static_cast<int>(n);
    }
    bool write(const uint8_t* data, size_t length) override {
        const std::string w(reinterpret_cast<const char*>(data), length);
        writes.push_back(w);
        if (onWrite)
            onWrite(w);
        return writeOk;
    }

    bool supported = true;
    std::atomic<bool> isConnected{true};
    bool startOk = true;
    bool writeOk = true;
    int idle = -116;
    int reads = 0;
    std::vector<int> askedLengths;
    std::vector<std::string> starts;
    std::vector<std::string> writes;

private:
    std::mutex m_;
    std::deque<Item> items_;
};

} // namespace kxtest
