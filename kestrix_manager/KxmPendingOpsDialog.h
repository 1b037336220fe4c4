#pragma once
// The question after a firmware check: which of the offered operations to perform
// (installing newer firmware, uploading a diagnostic file the web API asked for).
// One box per offered operation, all ticked, and "Skip All" and "Proceed".
#include "webapi/WebApiRecords.h"

#include <wx/dialog.h>

class wxCheckBox;
class wxCommandEvent;

class KxmPendingOpsDialog : public wxDialog {
public:
    static constexpr int ID_PROCEED = 6499;
    static constexpr int ID_SKIP_ALL = 6500;

    // `firmware_only`: the static channel, where only the firmware box can appear.
    // Keeps no reference to the result.
    KxmPendingOpsDialog(wxWindow* parent, const webapi::UpdateCheckResult& result, bool firmware_only);
    ~KxmPendingOpsDialog() override;

    // Brings the dialog to the foreground once its loop runs. wxID_OK after
    // "Proceed", wxID_CANCEL after "Skip All" (Escape presses it); read the flags only
    // after wxID_OK.
    int ShowModal() override;

    bool install_firmware = false;
    bool upload_diagnostics = false;

    // The boxes shown (null when not offered).
    wxCheckBox* FirmwareBox() const { return firmware_box; }
    wxCheckBox* DiagnosticsBox() const { return diagnostics_box; }

private:
    void OnProceed(wxCommandEvent& event);
    void OnSkipAll(wxCommandEvent& event);

    wxCheckBox* firmware_box = nullptr;
    wxCheckBox* diagnostics_box = nullptr;
    bool update_available = false;
    bool diagnostics_offered = false;

    wxDECLARE_EVENT_TABLE();
};
