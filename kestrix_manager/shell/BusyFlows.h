#pragma once
// Which flows hold the main window busy. Each flow holds it with a token of its own,
// which its begins and its end carry (as the busy events' id): a flow may begin several
// times (each begin a new text) and ends once, and only its own end releases what it
// began. The window stays busy until every flow that holds it has ended.
//
// The window shows one flow at a time, the one that began last among those that hold
// it: its text, and its Cancel when that flow offers one. Cancel is that flow's alone:
// it stops the flow shown and no other. A flow's progress carries its token too, so a
// flow that is not shown never writes over the one that is; token 0 is the plain path
// (busy events posted without a hold), whose progress reaches only a plain begin.
#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace kxm {

// A token no other flow of this run holds; never 0. Any thread.
int NewBusyToken();

class BusyFlows {
public:
    // True when the window was not busy before. `text`: what the window shows for it. A
    // flow that begins again keeps the Cancel it offers.
    bool begin(int token, const std::string& text = std::string());
    // True when the window is not busy afterwards. The end of a token that holds
    // nothing releases nothing.
    bool end(int token);
    bool busy() const { return !active_.empty(); }
    void clear() { active_.clear(); }
    // The text of the flow shown (the one that began last among those that hold the
    // window): its last progress text, else its begin's.
    const std::string& latestText() const;
    // The flow shown; 0 when none (or the plain path's).
    int shownToken() const { return active_.empty() ? 0 : active_.back().token; }
    // Whether the window shows the flow of `token` now (below 0 counts as the plain path's 0).
    bool shows(int token) const { return !active_.empty() && active_.back().token == (token < 0 ? 0 : token); }
    // A flow's progress text. True when it is the flow shown, whose text the window shows
    // now; another's is kept for when it is shown again, and one of no flow is dropped.
    bool progress(int token, const std::string& text);
    // A flow offers its Cancel or takes it away.
    void offerCancel(int token, bool offered);
    // The Cancel of the flow shown was pressed: its token (0 when it offered none).
    int pressCancel();
    // Whether the window shows a Cancel now (the flow shown offers one), and whether it
    // was pressed already.
    bool cancelShown() const { return !active_.empty() && active_.back().cancelOffered; }
    bool cancelPressed() const { return !active_.empty() && active_.back().cancelPressed; }

private:
    struct Flow {
        int token = 0;
        std::string text;
        bool cancelOffered = false;
        bool cancelPressed = false;
    };
    Flow* find(int token);
    // In the order of their last begin.
    std::vector<Flow> active_;
};

// The token of a flow that runs once at a time: the first begin takes a token, later
// begins use it again, and the end hands it back (the next run takes a new one). Safe
// from any thread; a flow's begins and end come one after another.
//
// The hold is the one way its flow learns of its Cancel: CancelBusyFlow with the run's
// token marks it, the flow asks cancelRequested (or polls cancelFlag), and the next run
// starts without the mark.
class BusyHold {
public:
    BusyHold() = default;
    ~BusyHold();
    BusyHold(const BusyHold&) = delete;
    BusyHold& operator=(const BusyHold&) = delete;

    // The token a begin carries.
    int begin();
    // The token the end carries; 0 when nothing was begun (then there is nothing to end).
    int end();
    bool held() const { return token_.load() != 0; }
    // The running flow's token, 0 when none runs; takes none.
    int token() const { return token_.load(); }
    // The window's Cancel was pressed for this run (or the window goes).
    bool cancelRequested() const { return cancel_.load(); }
    // The same mark, for workers that poll a flag.
    std::atomic<bool>& cancelFlag() { return cancel_; }

private:
    friend bool CancelBusyFlow(int token);
    friend void CancelAllBusyFlows();
    std::atomic<int> token_{0};
    std::atomic<bool> cancel_{false};
};

// The window's Cancel for the flow of `token`: true when a hold holds that token (its
// run is now marked); false, marking nothing, when none does. Any thread.
bool CancelBusyFlow(int token);
// Marks every run held now: the window goes, and every flow stops at its next check.
void CancelAllBusyFlows();

} // namespace kxm
