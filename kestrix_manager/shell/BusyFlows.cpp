#include "kestrix_manager/shell/BusyFlows.h"

#include <climits>

namespace kxm {

int NewBusyToken() {
    static std::atomic<int> last{0};
    int token = last.load();
    int next;
    do {
        next = token >= INT_MAX ? 1 : token + 1;
    } while (!last.compare_exchange_weak(token, next));
    return next;
}

bool BusyFlows::begin(int token, const std::string& text) {
    const bool wasBusy = busy();
    end(token);
    active_.emplace_back(token, text);
    return !wasBusy;
}

bool BusyFlows::end(int token) {
    for (auto it = active_.begin(); it != active_.end(); ++it)
        if (it->first == token) {
            active_.erase(it);
            break;
        }
    return !busy();
}

const std::string& BusyFlows::latestText() const {
    static const std::string none;
    return active_.empty() ? none : active_.back().second;
}

int BusyHold::begin() {
    int token = token_.load();
    if (token != 0)
        return token;
    const int fresh = NewBusyToken();
    // Another begin of the same flow cannot race this one; the exchange keeps it sound.
    return token_.compare_exchange_strong(token, fresh) ? fresh : token;
}

int BusyHold::end() { return token_.exchange(0); }

} // namespace kxm
