/*
 * Asks which offered operations to run after an update check. The constructor takes the offer from
 * webapi::OfferFor and creates a ticked box only for each offered operation. Proceed reads the
 * boxes into install_firmware and upload_diagnostics and ends with wxID_OK; Skip All ends with
 * wxID_CANCEL.
 */
#include "kestrix_manager/KxmPendingOpsDialog.h"

#include "kestrix_manager/KXMFocusShown.h"
#include "webapi/PendingOperations.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

wxBEGIN_EVENT_TABLE(KxmPendingOpsDialog, wxDialog)
    EVT_BUTTON(KxmPendingOpsDialog::ID_PROCEED, KxmPendingOpsDialog::OnProceed)
    EVT_BUTTON(KxmPendingOpsDialog::ID_SKIP_ALL, KxmPendingOpsDialog::OnSkipAll)
wxEND_EVENT_TABLE()

KxmPendingOpsDialog::KxmPendingOpsDialog(wxWindow* parent, const webapi::UpdateCheckResult& result,
                                         bool firmware_only)
    : wxDialog(parent, wxID_ANY, "Kestrix Pending Operations", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER, "dialog") {
    // Only the offered flags and the label are taken from the result, so the result may go once
    // the constructor returns.
    const webapi::PendingOpsOffer offer = webapi::OfferFor(result, firmware_only);
    update_available = offer.firmware;
    diagnostics_offered = offer.diagnostics;

    auto* main = new wxBoxSizer(wxVERTICAL);
    main->Add(new wxStaticText(this, wxID_ANY,
                               "The following operations are available for your Kestrix.\n"
                               "Select the ones you would like to perform."),
              0, wxALL | wxEXPAND, 10);

    auto* boxes = new wxBoxSizer(wxVERTICAL);
    if (diagnostics_offered) {
        diagnostics_box = new wxCheckBox(this, wxID_ANY, "Upload diagnostic file (optional)");
        diagnostics_box->SetValue(true);
        boxes->Add(diagnostics_box, 0, wxALL, 10);
    }
    if (update_available) {
        firmware_box = new wxCheckBox(this, wxID_ANY, wxString::FromUTF8(offer.firmware_label));
        firmware_box->SetValue(true);
        boxes->Add(firmware_box, 0, wxALL, 10);
    }
    main->Add(boxes, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer(1);
    buttons->Add(new wxButton(this, ID_SKIP_ALL, "Skip All"), 0, wxALL, 10);
    auto* proceed = new wxButton(this, ID_PROCEED, "Proceed");
    buttons->Add(proceed, 0, wxALL, 10);
    main->Add(buttons, 0, wxEXPAND | wxBOTTOM, 10);

    SetSizer(main);
    // Neither button is the toolkit's Cancel: Escape would find nothing to press and
    // leave the dialog open.
    SetEscapeId(ID_SKIP_ALL);
    // The keyboard starts on Proceed, shown, and Return presses it; on a box, Return
    // would untick it unseen.
    proceed->SetDefault();
    ShowFocusFromStart(this, proceed);
    Centre(wxBOTH);
}

KxmPendingOpsDialog::~KxmPendingOpsDialog() = default;

int KxmPendingOpsDialog::ShowModal() {
    // The call is queued, so the raise happens once the modal loop is running and the window is
    // shown.
    CallAfter([this] { Raise(); });
    return wxDialog::ShowModal();
}

void KxmPendingOpsDialog::OnProceed(wxCommandEvent&) {
    // A box that was never created counts as unticked, so an operation that was not offered is
    // never reported as chosen.
    install_firmware = firmware_box && firmware_box->GetValue();
    upload_diagnostics = diagnostics_box && diagnostics_box->GetValue();
    EndModal(wxID_OK);
}

void KxmPendingOpsDialog::OnSkipAll(wxCommandEvent&) {
    // Callers read the flags only after wxID_OK, so upload_diagnostics is left as it was.
    install_firmware = false;
    EndModal(wxID_CANCEL);
}
