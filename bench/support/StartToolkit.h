#pragma once
// The toolkit started for a bench that drives real windows: a plain application, its
// event loop run by the bench itself.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include <cstdio>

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

} // namespace kxbench
