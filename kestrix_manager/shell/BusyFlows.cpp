#include "kestrix_manager/shell/BusyFlows.h"

#include <climits>
#include <mutex>
#include <unordered_map>

namespace kxm {

namespace {

// The holds, by the token of their run: how a Cancel finds its flow.
std::mutex& HoldsMutex() {
    static std::mutex mutex;
    return mutex;
}
std::unordered_map<int, BusyHold*>& Holds() {
    static auto* holds = new std::unordered_map<int, BusyHold*>;  // lives as long as any hold
    return *holds;
}

} // namespace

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
    Flow flow;
    if (Flow* earlier = find(token))
        flow = *earlier;
    end(token);
    flow.token = token;
    flow.text = text;
    active_.push_back(std::move(flow));
    return !wasBusy;
}

bool BusyFlows::end(int token) {
    for (auto it = active_.begin(); it != active_.end(); ++it)
        if (it->token == token) {
            active_.erase(it);
            break;
        }
    return !busy();
}

BusyFlows::Flow* BusyFlows::find(int token) {
    for (auto& flow : active_)
        if (flow.token == token)
            return &flow;
    return nullptr;
}

const std::string& BusyFlows::latestText() const {
    static const std::string none;
    return active_.empty() ? none : active_.back().text;
}

bool BusyFlows::progress(int token, const std::string& text) {
    Flow* flow = find(token < 0 ? 0 : token);
    if (!flow)
        return false;  // a late text of a flow that has ended, or of none
    flow->text = text;
    return flow == &active_.back();
}

void BusyFlows::offerCancel(int token, bool offered) {
    Flow* flow = find(token < 0 ? 0 : token);
    if (!flow)
        return;
    flow->cancelOffered = offered;
    // Offered anew: the next press is a new request.
    if (offered)
        flow->cancelPressed = false;
}

int BusyFlows::pressCancel() {
    if (!cancelShown() || cancelPressed())
        return 0;
    active_.back().cancelPressed = true;
    return active_.back().token;
}

BusyHold::~BusyHold() {
    std::lock_guard<std::mutex> lock(HoldsMutex());
    const int token = token_.load();
    if (token != 0)
        Holds().erase(token);
}

int BusyHold::begin() {
    int token = token_.load();
    if (token != 0)
        return token;
    const int fresh = NewBusyToken();
    std::lock_guard<std::mutex> lock(HoldsMutex());
    // Another begin of the same flow cannot race this one; the exchange keeps it sound.
    if (!token_.compare_exchange_strong(token, fresh))
        return token;
    cancel_.store(false);  // a new run: an earlier run's Cancel is not for it
    Holds()[fresh] = this;
    return fresh;
}

int BusyHold::end() {
    std::lock_guard<std::mutex> lock(HoldsMutex());
    const int token = token_.exchange(0);
    if (token != 0)
        Holds().erase(token);
    return token;
}

bool CancelBusyFlow(int token) {
    if (token == 0)
        return false;
    std::lock_guard<std::mutex> lock(HoldsMutex());
    const auto it = Holds().find(token);
    if (it == Holds().end())
        return false;
    it->second->cancel_.store(true);
    return true;
}

void CancelAllBusyFlows() {
    std::lock_guard<std::mutex> lock(HoldsMutex());
    for (auto& [token, hold] : Holds())
        hold->cancel_.store(true);
}

} // namespace kxm
