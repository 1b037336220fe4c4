#pragma once
// Which flows hold the main window busy. Each flow holds it with a token of its own,
// which its begins and its end carry (as the busy events' id): a flow may begin several
// times (each begin a new text) and ends once, and only its own end releases what it
// began. The window stays busy until every flow that holds it has ended.
#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace kxm {

// A token no other flow of this run holds; never 0. Any thread.
int NewBusyToken();

class BusyFlows {
public:
    // True when the window was not busy before. `text`: what the window shows for it.
    bool begin(int token, const std::string& text = std::string());
    // True when the window is not busy afterwards. The end of a token that holds
    // nothing releases nothing.
    bool end(int token);
    bool busy() const { return !active_.empty(); }
    void clear() { active_.clear(); }
    // The text of the flow that began last among those that hold the window: what it
    // shows once another has ended.
    const std::string& latestText() const;

private:
    // In the order of their last begin.
    std::vector<std::pair<int, std::string>> active_;
};

// The token of a flow that runs once at a time: the first begin takes a token, later
// begins use it again, and the end hands it back (the next run takes a new one). Safe
// from any thread; a flow's begins and end come one after another.
class BusyHold {
public:
    // The token a begin carries.
    int begin();
    // The token the end carries; 0 when nothing was begun (then there is nothing to end).
    int end();
    bool held() const { return token_.load() != 0; }

private:
    std::atomic<int> token_{0};
};

} // namespace kxm
