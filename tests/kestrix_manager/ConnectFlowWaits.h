#pragma once
// Waits for what a connect starts by itself in the main window: the firmware check and
// the ECU data backup it hands on to.
#include "kestrix_manager/KXMEcuDataBackup.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/backup/EcuBackupTexts.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/app.h>

// And a long flow's end, waited for while it moves on.
#include "kestrix_manager/KXMProgressWindow.h"

#include <wx/gauge.h>
#include <wx/stattext.h>

#include <chrono>
#include <functional>

namespace kxtest {

// Waits until the ECU data backup has ended and nothing is busy.
inline bool WaitForBackupEnd(KXMFrame* frame) {
    return GuiTest::PumpUntil(
        [&] {
            auto* backup = frame->GetEcuDataBackup();
            wxTheApp->ProcessPendingEvents();
            return !frame->IsBusy() && backup && !(backup->slot().current() && backup->slot().current()->Active());
        },
        std::chrono::seconds(20));
}

// Waits until the firmware check of a connect has found the simulated device up to date
// (a backup that failed since says so in its place) and the backup that follows it has
// ended.
inline bool WaitForConnectFlows(KXMFrame* frame) {
    if (!GuiTest::PumpUntil([&] {
            const wxString status = frame->GetRememberedStatusText();
            return status == "Your Kestrix is up to date." || status == ecubackup::text::kFailedStatus;
        }))
        return false;
    return WaitForBackupEnd(frame);
}

// Waits until done() holds while the window's flows move on: false only when what the
// progress window shows (its texts and gauges) stood still for `still` before that, as a
// flow that hangs leaves it. A large copy on a slow machine (a sanitizer's build, a
// loaded one) takes minutes; a bound on the whole wait would fail it.
inline bool WaitWhileFlowsMove(KXMFrame* frame, const std::function<bool()>& done,
                               std::chrono::seconds still = std::chrono::seconds(30)) {
    const auto shown = [&] {
        const KXMProgressWindow* w = frame->GetProgressWindow();
        return w->PrimaryLabel()->GetLabel() + "\n" + w->SecondaryLabel()->GetLabel() + "\n" +
               wxString::Format("%d %d", w->PrimaryGauge()->GetValue(), w->SecondaryGauge()->GetValue());
    };
    for (;;) {
        const wxString before = shown();
        bool moved = false;
        if (!GuiTest::PumpUntil(
                [&] {
                    if (done())
                        return true;
                    moved = shown() != before;
                    return moved;
                },
                still))
            return false;
        if (!moved)
            return true;
    }
}

} // namespace kxtest
