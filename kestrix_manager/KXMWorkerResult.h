#pragma once
// A worker's result after its end: the work holds its result, and the slot's end notice
// hands it to a handler on the GUI thread. The handler then finds the worker done and
// its captures gone, and waits for nothing. Nothing held (the work failed: its failure
// handler ends the flow) reaches no handler.
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/manage/WorkerSlot.h"

#include <wx/event.h>
#include <wx/window.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

template <typename T>
class WorkerResult {
public:
    // On the worker: its result; a later one replaces it.
    void Hold(T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = std::move(value);
    }

    // From the slot's end notice: what is held goes to `handler(T)` through `gui`'s queue,
    // and is destroyed there with the call.
    template <typename Handler>
    void Deliver(wxEvtHandler* gui, Handler handler) {
        std::shared_ptr<T> value;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (held_)
                value = std::make_shared<T>(std::move(*held_));
            held_.reset();
        }
        if (value && gui)
            gui->CallAfter([value, handler] { handler(std::move(*value)); });
    }

private:
    std::mutex mutex_;
    std::optional<T> held_;
};

// Runs `work(WorkerResult<T>&)` on `slot`; once the slot tells that the work has ended,
// what it held reaches `handler(T)` on the GUI thread through `gui` (a window that joins
// the slot before it goes). Never waits.
template <typename T, typename Work, typename Handler>
void RequestResult(WorkerSlot& slot, wxEvtHandler* gui, Work work, Handler handler) {
    auto result = std::make_shared<WorkerResult<T>>();
    slot.Request([result, work = std::move(work)]() mutable { work(*result); },
                 [result, gui, handler = std::move(handler)] { result->Deliver(gui, handler); });
}

// A result told as one of the program's command events to the window that asked. Its text
// stays UTF-8 on the worker: the wxString is made on the GUI thread.
struct ResultEvent {
    wxEventType type;
    std::string text;
    int value;
};
using HeldUiEvent = WorkerResult<ResultEvent>;

// RequestResult whose result is an event, sent to `target` as any of its events is handled.
template <typename Work>
void RequestResultEvent(WorkerSlot& slot, wxWindow* target, Work work) {
    RequestResult<ResultEvent>(slot, target, std::move(work), [target](const ResultEvent& event) {
        SendUiEvent(target, event.type, wxString::FromUTF8(event.text), event.value);
    });
}
