#pragma once
// The toolkit started for a bench that drives real windows: a plain application, its
// event loop run by the bench itself.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace kxbench {

// False when the toolkit could not start (no display).
inline bool StartToolkit(const char* benchName) {
    static int argc = 1;
    static char name[64] = {};
    static char* argv[] = {name, nullptr};
    snprintf(name, sizeof name, "%s", benchName);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv))
        return false;
    wxTheApp->CallOnInit();
    return true;
}

// One turn of the bench's own event loop: what is pending, then the queued events and
// idle handlers.
inline void PumpOnce() {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        for (int i = 0; i < 1000 && loop->Pending(); ++i)
            loop->Dispatch();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

// Turns of the event loop until `done` holds; false when `limit` passed first.
template <class Done>
bool PumpUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        PumpOnce();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace kxbench
