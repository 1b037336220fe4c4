// The main window's busy, progress, pulse, page and download handlers.
#include "kestrix_manager/shell/FrameRules.h"
#include "kestrix_manager/KXMDownloadEvent.h"
#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/KXMFrame.h"
#include "kestrix_manager/KXMPanel.h"
#include "kestrix_manager/KXMProgressWindow.h"

#include <wx/button.h>
#include <wx/datetime.h>

void KXMFrame::OnAutoBackup(wxCommandEvent&) {
    if (!pages_.empty())
        PostUiEvent(pages_.front(), EVT_MAIN_AUTO_BACKUP, wxEmptyString, 1);
}

void KXMFrame::OnSelectPage(wxCommandEvent& event) {
    if (IsBusy())
        return;
    // SelectPage takes only the index of an existing page.
    SelectPage(event.GetInt());
}

void KXMFrame::OnUpdateTitle(wxCommandEvent&) { UpdateTitle(); }

// The busy and progress handlers change their controls and return: the toolkit redraws
// what changed once per turn of the event loop, however many events the turn brings.
void KXMFrame::OnBeginBusy(wxCommandEvent& event) {
    SetBusy(true, event.GetString(), event.GetInt() > 0, event.GetId());
    ShowCancelOfShownFlow();
}

void KXMFrame::OnEndBusy(wxCommandEvent& event) {
    // Another flow that holds the window busy keeps it so, and the window shows that
    // flow again: its text, and its Cancel only if it offers one.
    if (!busyFlows_.end(event.GetId())) {
        GetProgressWindow()->SetTitleText(wxEmptyString);
        GetProgressWindow()->SetText(wxString::FromUTF8(busyFlows_.latestText()));
        ShowCancelOfShownFlow();
        return;
    }
    SetBusy(false, wxEmptyString, false);
}

void KXMFrame::OnCancel(wxCommandEvent&) {
    // The flow shown is the one cancelled, through its busy hold, and no other: a Cancel
    // that finds no hold marks nothing.
    kxm::CancelBusyFlow(busyFlows_.pressCancel());
}

void KXMFrame::OnShowCancel(wxCommandEvent& event) {
    // The event's id is the flow's token (0: the flow shown).
    busyFlows_.offerCancel(event.GetId(), event.GetInt() == 1);
    ShowCancelOfShownFlow();
}

void KXMFrame::ShowCancelOfShownFlow() {
    if (!IsBusy())
        return;
    KXMProgressWindow* window = GetProgressWindow();
    const bool shown = busyFlows_.cancelShown();
    if (window->IsCancelShown() != shown)
        window->ShowCancel(shown);
    // Pressed once for this flow: the button stays greyed until the flow offers it anew.
    if (shown)
        window->CancelButton()->Enable(!busyFlows_.cancelPressed());
}

// A flow's progress (its token the event's id) shows only while the window shows that
// flow: another flow that runs beside it never writes over it.
void KXMFrame::OnProgressTitle(wxCommandEvent& event) {
    if (busyFlows_.shows(event.GetId()))
        GetProgressWindow()->SetTitleText(event.GetString());
}

void KXMFrame::OnProgress(wxCommandEvent& event) {
    if (!IsBusy())
        return;
    // Another flow's text waits until the window shows that flow.
    if (!busyFlows_.progress(event.GetId(), event.GetString().utf8_string()))
        return;
    if (event.GetInt() >= 0) {
        primaryPulse_.Stop();
        GetProgressWindow()->SetPrimaryValue(event.GetInt());
    }
    GetProgressWindow()->SetText(event.GetString());
}

void KXMFrame::OnProgressValue(wxCommandEvent& event) {
    if (busyFlows_.shows(event.GetId()))
        GetProgressWindow()->SetPrimaryValue(event.GetInt());
}

void KXMFrame::OnSecondaryProgress(wxCommandEvent& event) {
    if (!busyFlows_.shows(event.GetId()))
        return;
    if (event.GetInt() >= 0) {
        secondaryPulse_.Stop();
        GetProgressWindow()->SetSecondaryValue(event.GetInt());
    }
    GetProgressWindow()->SetSecondaryText(event.GetString());
}

void KXMFrame::OnSecondaryPulseMode(wxCommandEvent& event) {
    if (event.GetInt() == 1)
        secondaryPulse_.Start();
    else
        secondaryPulse_.Stop();
}

void KXMFrame::OnPrimaryPulse(wxCommandEvent& event) {
    if (IsBusy() && primaryPulse_.IsRunning())
        GetProgressWindow()->SetPrimaryValue(event.GetInt());
}

void KXMFrame::OnSecondaryPulse(wxCommandEvent& event) {
    if (IsBusy() && secondaryPulse_.IsRunning())
        GetProgressWindow()->SetSecondaryValue(event.GetInt());
}

void KXMFrame::OnDownloadStarted(wxCommandEvent& event) {
    // The announced total is a signed 32-bit count; a negative one means unknown.
    downloads_.Start(event.GetInt());
}

void KXMFrame::OnDownloadProgress(KXMDownloadEvent& event) {
    // The program update's download shows its transfers while the window shows it.
    const int download = programUpdateHold_.token();
    if (download == 0 || !busyFlows_.shows(download))
        return;
    primaryPulse_.Stop();
    kxm::DownloadStats::Figures figures;
    if (!downloads_.Update(event.GetTotalBytes(), event.GetDownloadedBytes(), event.GetFileIndex(), figures))
        return;

    wxString secondary;
    const double secondsLeft = event.GetEstimatedSecondsLeft();
    if (!(secondsLeft > 0)) {
        secondary = wxString("Not available") + " -- ";
    } else {
        const long long seconds = secondsLeft > 3.6e8 ? 360000000LL : static_cast<long long>(secondsLeft);
        secondary = wxTimeSpan::Seconds(seconds).Format("%H:%M:%S") + " -- " + event.GetHumanReadableSpeed() + " -- ";
    }
    secondary += HumanReadableSize(figures.fileDone) + " / " + HumanReadableSize(figures.fileTotal);

    wxString primary = "Not available";
    if (figures.overallKnown)
        primary = HumanReadableSize(figures.overallDone) + " / " + HumanReadableSize(figures.overallTotal);

    GetProgressWindow()->SetText(primary);
    GetProgressWindow()->SetPrimaryValue(figures.primaryValue);
    GetProgressWindow()->SetSecondaryText(secondary);
    GetProgressWindow()->SetSecondaryValue(figures.secondaryValue);
}

void KXMFrame::OnDownloadEvent(KXMDownloadEvent&) {
    // The size queries of a download (id 6001) show nothing.
}
