/*
 * Builds the device information dialog: the icon beside a read-only text control holding info_,
 * then OK, Copy and the optional extra button. Copy and Ctrl+C share wxID_COPY, but the button
 * copies only the selection when there is one, while the accelerator always copies the whole text.
 * The extra button ends the modal loop with its own id, and ShowModal runs the caller's action
 * after the loop has returned.
 */
#include "kestrix_manager/KxInfoDialog.h"

#include "kestrix_manager/KXMToolImages.h"
#include "kestrix_manager/KXMXPMBitmap.h"

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {
constexpr int kBorder = 7;
}

// The mask colour 255,0,255 is the magenta background of the tool images.
wxBitmap MakeDeviceInfoBitmap() { return KXMXPMBitmap(DeviceInfoToolImage(), wxColour(255, 0, 255)); }

KxInfoDialog::KxInfoDialog(wxWindow* parent, const wxString& title, const std::string& infoText,
                           const KxInfoDialogButton* extraButton)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(370, 160), wxCAPTION | wxSYSTEM_MENU),
      info_(wxString::FromUTF8(infoText)),
      extraSpec_(extraButton) {
    auto* main = new wxBoxSizer(wxVERTICAL);
    main->Add(new wxStaticText(this, wxID_ANY, "Your Kestrix Details:"), 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT,
              kBorder);
    main->AddSpacer(kBorder);

    auto* body = new wxBoxSizer(wxHORIZONTAL);
    body->Add(new wxStaticBitmap(this, wxID_ANY, MakeDeviceInfoBitmap()), 0, wxALL, kBorder);
    text_ = new wxTextCtrl(this, wxID_ANY, info_, wxDefaultPosition, wxSize(350, 120),
                           wxTE_READONLY | wxTE_MULTILINE | wxTE_WORDWRAP | wxBORDER_NONE);
    // With the dialog's background, the borderless text control reads as a label while its text
    // can still be selected.
    text_->SetBackgroundColour(GetBackgroundColour());
    body->Add(text_, 1, 0, 0);
    main->Add(body, 0, wxEXPAND, 0);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(this, wxID_OK, "&OK");
    ok->SetDefault();
    buttons->Add(ok, 0, wxTOP, kBorder);
    buttons->AddSpacer(kBorder);
    copy_ = new wxButton(this, wxID_COPY, "&Copy");
    buttons->Add(copy_, 0, wxTOP, kBorder);
    if (extraButton) {
        buttons->AddSpacer(kBorder);
        extra_ = new wxButton(this, wxID_ANY, extraButton->label);
        extra_->SetToolTip(extraButton->helpText);
        buttons->Add(extra_, 0, wxTOP, kBorder);
        extra_->Bind(wxEVT_BUTTON, &KxInfoDialog::OnExtraButton, this);
    }
    main->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL, 0);
    main->AddSpacer(2);

    SetSizer(main);
    Fit();
    Layout();
    Centre(wxBOTH);
    SetAffirmativeId(wxID_OK);
    SetEscapeId(wxID_OK);
    ok->SetFocus();

    wxAcceleratorEntry copyKey(wxACCEL_CTRL, 'C', wxID_COPY);
    // Ctrl+C becomes a wxID_COPY menu event, which goes to OnCopyCommand and not to the button
    // handler.
    SetAcceleratorTable(wxAcceleratorTable(1, &copyKey));
    Bind(wxEVT_BUTTON, &KxInfoDialog::OnCopyButton, this, wxID_COPY);
    Bind(wxEVT_MENU, &KxInfoDialog::OnCopyCommand, this, wxID_COPY);
}

KxInfoDialog::~KxInfoDialog() = default;

void KxInfoDialog::CopyAllToClipboard() {
    if (!wxTheClipboard->Open())
        return;
    wxTheClipboard->SetData(new wxTextDataObject(info_));
    wxTheClipboard->Close();
    copy_->SetLabel("&Copied.");
}

void KxInfoDialog::OnCopyButton(wxCommandEvent&) {
    long from = 0, to = 0;
    text_->GetSelection(&from, &to);
    // When from equals to (for example 0 and 0), nothing is selected and the whole text is copied.
    // Otherwise the control copies just its selection, and the button keeps its label.
    if (from == to)
        CopyAllToClipboard();
    else
        text_->Copy();
}

void KxInfoDialog::OnCopyCommand(wxCommandEvent&) { CopyAllToClipboard(); }

void KxInfoDialog::OnExtraButton(wxCommandEvent&) { EndModal(extra_->GetId()); }

int KxInfoDialog::ShowModal() {
    const int id = wxDialog::ShowModal();
    // extraSpec_ is non-null whenever extra_ is, since both come from the same constructor
    // argument.
    if (extra_ && id == extra_->GetId() && extraSpec_->action)
        extraSpec_->action();
    return id;
}
