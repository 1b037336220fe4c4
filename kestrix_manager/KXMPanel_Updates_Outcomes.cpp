// What the Updates page makes of its workers' results: the status line, the action
// button and the toolbar icon after a check, the offer and the question that start an
// update, the message after an update, and the update held back for a diagnostic upload.
#include "kestrix_manager/KXMPanel_Updates.h"

#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/device/KXConnectionOnline.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/KXMShellFiles.h"
#include "kestrix_manager/update/UpdateRun.h"
#include "webapi/Reports.h"

#include <wx/button.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include <mutex>

namespace {

// A check's outcome on the page, by its result.
struct CheckOutcomeRow {
    wxString status;
    const char* label;
    bool attention;
};

CheckOutcomeRow OutcomeRow(int result, bool mustUpdate, bool updaterMode, const wxString& newVersion) {
    if (result == 1 || result == 2 || mustUpdate)
        return {result == 2 ? wxString("Kestrix firmware verification required. Switch to Updates to begin.")
                            : "KX firmware " + newVersion + " available! Switch to Updates to begin.",
                KXMPanel_Updates::kBeginLabel, true};
    if (result == 0)
        return {"Your Kestrix is up to date.", KXMPanel_Updates::kCheckLabel, false};
    if (result == -2)
        return {wxEmptyString, KXMPanel_Updates::kCheckLabel, false};
    if (updaterMode)
        return {"Kestrix is in update mode. Switch to Updates to continue the update.", KXMPanel_Updates::kBeginLabel, true};
    return {"Unable to check for updates.", KXMPanel_Updates::kCheckLabel, false};
}

} // namespace

bool KXMPanel_Updates::AnswerCheckOffer(const wxString& offeredVersion, const wxString& currentVersion, int& result,
                                        wxString& newVersion) {
    KXConnection* connection = GetConnection();
    const update::FirmwareCheckRecord& record = checkRecord_;
    bool firmwareSkipped = false;
    if (record.apiCheckSucceeded) {
        const auto& offer = record.updateCheckResult;
        if (offer.update_available || !offer.pending_operations.empty()) {
            const PendingOpsAnswer answer = PagePrompts().PendingOperations(GetOwner(), offer, false);
            if (!answer.proceed || !answer.installFirmware) {
                if (offer.update_available) {
                    firmwareSkipped = true;
                } else {
                    result = 0;
                    newVersion = currentVersion;
                }
            }
            if (answer.proceed && answer.uploadDiagnostics) {
                diagnosticUploadPending_ = true;
                PostUiEvent(GetOwner(), EVT_MAIN_GET_DIAG_FILE, wxEmptyString, -1);
            }
        }
    } else if (result == 1 && !connection->webSessionActive()) {
        webapi::UpdateCheckResult offer;
        offer.update_available = true;
        offer.version = offeredVersion.utf8_string();
        const PendingOpsAnswer answer = PagePrompts().PendingOperations(GetOwner(), offer, true);
        firmwareSkipped = !answer.proceed || !answer.installFirmware;
    }
    return firmwareSkipped;
}

void KXMPanel_Updates::ShowCheckOutcome(const wxString& status, const wxString& action, bool attention) {
    SendUiEvent(this, EVT_MAIN_STATUS_TEXT, status, -1);
    actionButton_->SetLabel(action);
    Layout();
    SetToolIcon(attention);
}

void KXMPanel_Updates::OnFinishCheckUpdate(wxCommandEvent& event) {
    SendEndBusy(GetOwner(), checkBusy_);
    ShowNotesAfterCheck();
    if (!IsDeviceConnected())
        return;
    KXConnection* connection = GetConnection();

    int result = event.GetInt();
    const wxString currentVersion = wxString::FromUTF8(connection->firmwareVersion().text).Mid(1);
    wxString newVersion = event.GetString();
    if (ReadConfigBool("/Updates/UseAlternateUpdateURL", false))
        newVersion += " (alpha)";
    else if (ReadConfigBool("/Updates/CheckBetaFirmware", false))
        newVersion += " (beta)";

    const bool mustUpdate = connection->settings().ecuInstallState == 4;
    const bool updaterMode = connection->firmwareVersion().type == 'u';
    // The check is over while the user is asked about its offer: the status bar says
    // what it found, no longer that it is checking.
    SendUiEvent(this, EVT_MAIN_STATUS_TEXT, OutcomeRow(result, mustUpdate, updaterMode, newVersion).status, -1);
    // The user skipped the offered firmware for now: it is still available, and the
    // status says so, but the update is not started.
    const bool firmwareSkipped = AnswerCheckOffer(event.GetString(), currentVersion, result, newVersion);

    const CheckOutcomeRow row = OutcomeRow(result, mustUpdate, updaterMode, newVersion);
    if (result == 1 || result == 2 || mustUpdate)
        revisionUpdate_ = result == 2;
    ShowCheckOutcome(row.status, row.label, row.attention);
    if (result == 1 || result == 2 || mustUpdate) {
        SendAttentionDeviceReport();
        if (firmwareSkipped && !mustUpdate)
            PostUiEvent(GetOwner(), EVT_MAIN_AUTO_BACKUP, wxEmptyString, -1);
        else
            DecideToUpdate(currentVersion, newVersion);
    } else if (result == 0) {
        PostUiEvent(GetOwner(), EVT_MAIN_AUTO_BACKUP, wxEmptyString, -1);
    }

    if (IsDeviceConnected()) {
        exitUpdaterButton_->Enable();
        actionButton_->Enable();
    }
}

void KXMPanel_Updates::SendAttentionDeviceReport() {
    KXConnection* connection = GetConnection();
    if (!IsDeviceConnected() || connection->settings().boardType != 2 || connection->webSessionActive())
        return;
    // One report at a time; a report still on its way stands for this one.
    if (reportRunning_.load()) {
        wxLogMessage("a device report is still being sent; no second one is sent");
        return;
    }
    reportRunning_.store(true);
    // The report asks the device, which a listing or a backup step may hold for a while,
    // and then the server: on a worker of its own. The page joins it before it goes.
    reportWorker_.Request([this, connection] {
        {
            std::lock_guard<std::mutex> lock(connection->mutex());
            webapi::DeviceReport report;
            kxm_data_collection::BuildDeviceReport(report, *connection);
            webapi::send_device_report(report);
        }
        reportRunning_.store(false);
        CallAfter([this] { OnDeviceReportSent(); });
    });
}

void KXMPanel_Updates::OnDeviceReportSent() {
    if (updateWaiting_)
        StartUpdateFromHere();
}

// The questions are asked without the device's lock (the GUI thread never waits for
// it): the update they start runs on its worker, which takes the device once the flows
// that hold it now have let go.
void KXMPanel_Updates::DecideToUpdate(const wxString& currentVersion, const wxString& newVersion) {
    KXConnection* connection = GetConnection();
    if (revisionUpdate_) {
        const int answer = PagePrompts().Message(
            GetOwner(),
            "Kestrix firmware requires verification.\n\nThe connected device needs to be verified against the latest "
            "firmware. Your device will be updated if firmware does not match. Choose 'OK' to begin.",
            "Kestrix Firmware Verification", wxOK | wxCANCEL | wxICON_EXCLAMATION);
        if (answer == wxID_OK)
            StartUpdateFromHere();
        else
            PostUiEvent(GetOwner(), EVT_MAIN_AUTO_BACKUP, wxEmptyString, -1);
        return;
    }
    if (ReadConfigString("/Updates/WhenNewFirmwareIsAvailable", "").empty()) {
        PostUiEvent(GetOwner(), EVT_MAIN_AUTO_BACKUP, wxEmptyString, -1);
        return;
    }
    if (ReadConfigString("/Updates/WhenNewFirmwareIsAvailable", "") == "update" ||
        connection->settings().ecuInstallState == 4) {
        StartUpdateFromHere();
        return;
    }
    const int answer = PagePrompts().Message(this,
                                             "New firmware is available for your Kestrix.\n\nCurrent version: " +
                                                 currentVersion + "\nNew version: " + newVersion +
                                                 "\n\nDo you want to update now?",
                                             "Kestrix Firmware Update", wxYES_NO | wxICON_QUESTION);
    if (answer == wxID_YES)
        StartUpdateFromHere();
    else
        PostUiEvent(GetOwner(), EVT_MAIN_AUTO_BACKUP, wxEmptyString, -1);
}

void KXMPanel_Updates::StartUpdateFromHere() {
    // The window shows this page only while no flow holds it busy (a device listing
    // after a connect, a diagnostic file), and the device report goes first: the update
    // waits until they have ended.
    auto* frame = dynamic_cast<KXMFrame*>(GetOwner());
    const bool windowBusy = frame && frame->IsBusy();
    if (windowBusy || reportRunning_.load()) {
        if (!updateWaiting_)
            wxLogMessage("the firmware update starts once the running tasks have ended");
        updateWaiting_ = true;
        if (windowBusy && !waitingForWindow_) {
            waitingForWindow_ = true;
            frame->WhenNotBusy([this] {
                waitingForWindow_ = false;
                if (updateWaiting_)
                    StartUpdateFromHere();
            });
        }
        return;
    }
    updateWaiting_ = false;
    // The device went, or the update began otherwise, while the update waited.
    if (!IsDeviceConnected() || GetConnection()->updateInProgress() || actionButton_->GetLabel() != kBeginLabel) {
        wxLogMessage("the firmware update was not started: the Kestrix is no longer waiting for it");
        return;
    }
    SendUiEvent(GetOwner(), EVT_MAIN_SELECT_PAGE, wxEmptyString, 1);
    // Acts as a click of the action button.
    wxCommandEvent click(wxEVT_BUTTON, ID_ACTION);
    click.SetEventObject(actionButton_);
    GetEventHandler()->ProcessEvent(click);
}

void KXMPanel_Updates::OnFinishUpdating(wxCommandEvent& event) {
    // A removal during the run was left to it; without the device now, the page says so.
    if (!IsDeviceConnected())
        ShowNotConnected();
    const int result = event.GetInt();
    if (result == -3) {
        revisionUpdate_ = false;
        actionButton_->SetLabel(kCheckLabel);
        Layout();
        RestartCheckAfterTokenExpiry();
        return;
    }
    switch (result) {
    case 2:
        wxLogMessage("update success");
        PagePrompts().Message(GetOwner(),
                              revisionUpdate_ ? "Kestrix firmware verified and up to date."
                                              : "The Kestrix update was successful!",
                              "Update result", wxOK | wxICON_INFORMATION);
        break;
    case 1:
        wxLogMessage("updates still required");
        PagePrompts().Message(GetOwner(),
                              "The Kestrix needs to be updated again. Please connect it and click Begin Update.",
                              "Warning", wxOK | wxICON_EXCLAMATION);
        break;
    case -1:
        wxLogMessage("error occurred");
        if (PagePrompts().Message(GetOwner(),
                                  "An error occurred while updating the Kestrix. Trying a different USB port and USB "
                                  "cable may help the update complete successfully.\n\nDo you want to open the "
                                  "application log file?",
                                  "Error", wxYES_NO | wxICON_ERROR) == wxID_YES)
            ShowUpdateLog();
        break;
    case oneclick::kUpdateCancelled:
        wxLogMessage("update cancelled");
        PagePrompts().Message(GetOwner(), "The Kestrix update was cancelled.", "Update result",
                              wxOK | wxICON_INFORMATION);
        break;
    case -2:
        wxLogMessage("error occurred");
        PagePrompts().Message(GetOwner(),
                              "The Kestrix must be uninstalled from the vehicle before updating firmware. Please "
                              "connect the Kestrix to your vehicle, uninstall it through the Kestrix menu, then "
                              "reconnect to Kestrix Manager and update.",
                              "Error", wxOK | wxICON_ERROR);
        break;
    default:
        PagePrompts().Message(GetOwner(), "The Kestrix is using the latest firmware.", "Update result",
                              wxOK | wxICON_INFORMATION);
        break;
    }
    revisionUpdate_ = false;
    actionButton_->SetLabel(kCheckLabel);
    Layout();
    if (result != 0)
        PostUiEvent(GetOwner(), EVT_MAIN_CONNECT_REQUEST, wxEmptyString, -1);
}

void KXMPanel_Updates::StartPendingOperations(wxCommandEvent&) {
    diagnosticUploadPending_ = false;
    if (updateDeferred_) {
        updateDeferred_ = false;
        StartUpdateWorker();
    }
}

void KXMPanel_Updates::RestartCheckAfterTokenExpiry() {
    wxLogMessage("VREX API Authentication: device token expired before the pending operations were started");
    PagePrompts().Message(GetOwner(),
                          "Your update session with VREX expired before the selected operations could start.\n \n"
                          "Kestrix Manager will check for updates again.",
                          "Kestrix Update Check", wxOK | wxICON_INFORMATION);
    PostUiEvent(this, EVT_UPDATES_CHECK_FIRMWARE, wxEmptyString, -1);
}
