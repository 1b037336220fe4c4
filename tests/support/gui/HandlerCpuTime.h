#pragma once
// The GUI thread's processor time (ThreadCpuTime) in a window's own handling of one kind
// of event, each time one comes, from its handler's start to its end: the measure sees
// the event first, has the window handle it whole, and reads the time once that is done.
#include "tests/support/ThreadCpuTime.h"

#include <wx/event.h>

#include <chrono>

namespace kxtest {

template <class Event>
class HandlerCpuTime {
public:
    HandlerCpuTime(wxEvtHandler* handler, const wxEventTypeTag<Event>& type) : handler_(handler), type_(type) {
        handler_->Bind(type_, &HandlerCpuTime::OnEvent, this);
    }
    ~HandlerCpuTime() { handler_->Unbind(type_, &HandlerCpuTime::OnEvent, this); }
    HandlerCpuTime(const HandlerCpuTime&) = delete;
    HandlerCpuTime& operator=(const HandlerCpuTime&) = delete;

    // Summed over the events handled so far.
    std::chrono::nanoseconds Spent() const { return spent_; }
    int Handled() const { return handled_; }

private:
    void OnEvent(Event& event) {
        if (inside_) {
            event.Skip();  // on to the window's own handler
            return;
        }
        inside_ = true;
        const auto start = ThreadCpuTime();
        handler_->ProcessEvent(event);
        spent_ += ThreadCpuTime() - start;
        ++handled_;
        inside_ = false;
    }

    wxEvtHandler* handler_;
    wxEventTypeTag<Event> type_;
    bool inside_ = false;
    std::chrono::nanoseconds spent_{0};
    int handled_ = 0;
};

} // namespace kxtest
