#pragma once
// What the update engine and the Updates page's workers post, recorded in order: each
// event a kind, a text and a number. Workers post from their own threads, so the record
// is locked.
#include <mutex>
#include <string>
#include <vector>

namespace kxtest {

template <typename Kind, typename Value>
struct Recorded {
    Kind event;
    std::string text;
    Value value;
    bool operator==(const Recorded& o) const { return event == o.event && text == o.text && value == o.value; }
};

template <typename Kind, typename Value>
class EventRecorder {
public:
    using Event = Recorded<Kind, Value>;

    void record(Kind event, const std::string& text, Value value) {
        std::lock_guard<std::mutex> l(mutex_);
        events_.push_back({event, text, value});
    }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> l(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard<std::mutex> l(mutex_);
        events_.clear();
    }
    // The events of one kind, in order.
    std::vector<Event> of(Kind kind) {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.event == kind)
                out.push_back(e);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

} // namespace kxtest
