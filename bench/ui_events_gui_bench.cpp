// Workers report to the GUI by queued events. 100,000 progress events from 4
// threads, handled in posting order per thread: the program's posting helper
// against a bare wxQueueEvent of the same event. PostUiEvent is PostHandlerEvent
// on the window's handler; a window needs a display, a handler does not.
#include "bench/support/Ratio.h"
#include "kestrix_manager/KXMEvents.h"

#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/init.h>

#include <array>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 4;
constexpr int kEach = 25000;

struct Receiver : wxEvtHandler {
    std::array<int, kThreads> next{};
    long handled = 0;
    bool inOrder = true;
    Receiver() {
        Bind(EVT_MAIN_PROGRESS, [this](wxCommandEvent& e) {
            int worker = e.GetInt() / kEach, i = e.GetInt() % kEach;
            if (next[worker] != i)
                inOrder = false;
            next[worker] = i + 1;
            ++handled;
        });
    }
};

// One round: every worker posts its events, then the queue is drained. False when
// some arrived out of order.
template <class Post>
bool Round(Post post) {
    Receiver receiver;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                post(&receiver, "Copying file", t * kEach + i);
        });
    for (auto& w : workers)
        w.join();
    while (receiver.handled < kThreads * kEach)
        wxTheApp->ProcessPendingEvents();
    return receiver.inOrder;
}

// Each side runs one untimed round first, so no one-time cost (the toolkit's start,
// first use of the queues) lands on whichever side happens to run first.
template <class Post>
void Run(benchmark::State& state, Post post) {
    wxInitializer init;
    if (!Round(post)) {
        state.SkipWithError("events out of order");
        return;
    }
    for (auto _ : state) {
        if (!Round(post)) {
            state.SkipWithError("events out of order");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kThreads * kEach);
}

void BM_PostHandlerEvent(benchmark::State& state) {
    Run(state, [](wxEvtHandler* h, const char* text, int value) {
        PostHandlerEvent(h, EVT_MAIN_PROGRESS, text, value);
    });
}

void BM_BareQueueEvent(benchmark::State& state) {
    Run(state, [](wxEvtHandler* h, const char* text, int value) {
        auto* e = new wxCommandEvent(EVT_MAIN_PROGRESS, 0);
        e->SetString(text);
        e->SetInt(value);
        wxQueueEvent(h, e);
    });
}

} // namespace

// Several rounds each: one round of 100k events is too short to compare alone.
BENCHMARK(BM_PostHandlerEvent)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_BareQueueEvent)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
KX_BENCH_RATIO("PostUiEvent vs bare wxQueueEvent (100k, 4 threads)", "BM_PostHandlerEvent", "BM_BareQueueEvent", 0.67);
