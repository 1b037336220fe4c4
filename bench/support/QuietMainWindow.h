#pragma once
// The program's main window for a bench: the toolkit started, every server refused and
// no device present, the start-up's questions answered Yes at once and the page's
// messages OK, and its start-up flows over. The bench runs the event loop itself.
#include "bench/support/StartToolkit.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/KXMPanel_Manage.h"
#include "tests/support/gui/MainLoopProbe.h"
#include "Util/ProductData.h"

#include <wx/dialog.h>
#include <wx/modalhook.h>

#include <memory>

namespace kxbench {

// Turns of the loop until two pings 5 ms apart have been answered: what was queued has
// run and the window has drawn.
inline bool Settle() {
    kxtest::MainLoopProbe settled(std::chrono::milliseconds(5));
    return PumpUntil([&] { return settled.Answered() >= 2; }, std::chrono::seconds(30));
}

struct QuietMainWindow {
    // The start-up's questions (the agreements, the offline warning) answered at once.
    class YesToAll : public wxModalDialogHook {
    protected:
        int Enter(wxDialog*) override { return wxID_YES; }
        void Exit(wxDialog*) override {}
    };
    class QuietPrompts : public KXMPagePrompts {
    public:
        int Message(wxWindow*, const wxString&, const wxString&, long) override { return wxID_OK; }
    };

    KXMFrame* frame = nullptr;
    KXMPanel_Manage* page = nullptr;  // the Manage page, the first
    YesToAll yes;
    bool checked = false;  // the start-up's program update check has answered
    bool ok = false;

    // False when there is no display or the window did not come up.
    bool Start(const char* benchName, int width, int height) {
        for (const char* host : {"StaticDownloadHost", "StaticUpdateHost", "WebApiHost", "ReleaseNotesHost"})
            product::SetOverride(host, "127.0.0.1:9");
        if (!StartToolkit(benchName))
            return false;
        yes.Register();
        SetPagePrompts(std::make_unique<QuietPrompts>());
        frame = new KXMFrame;
        frame->Bind(EVT_MAIN_PROGRAM_UPDATE_RESULT, [this](wxCommandEvent& e) {
            checked = true;
            e.Skip();
        });
        frame->SetSize(width, height);
        frame->Show();
        page = dynamic_cast<KXMPanel_Manage*>(frame->GetPages().front());
        ok = page && PumpUntil([&] { return checked && !frame->IsConnectRunning() && !frame->IsBusy(); });
        return ok;
    }
};

} // namespace kxbench
