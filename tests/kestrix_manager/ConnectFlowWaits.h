#pragma once
// Waits for what a connect starts by itself in the main window: the firmware check and
// the ECU data backup it hands on to.
#include "kestrix_manager/KXMEcuDataBackup.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/backup/EcuBackupTexts.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/app.h>

#include <chrono>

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

} // namespace kxtest
