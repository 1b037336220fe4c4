/*
 * Builds a fixed-size 560×475 preview dialog: a vertical sizer holds one row with the icon, the
 * wrapped message and the picture, then a centred OK button; every item and spacer uses 7 pixels,
 * which the wrap arithmetic below mirrors.
 */
#include "kestrix_manager/KXMStartupScreenDialog.h"

#include "kestrix_manager/KXMXPMBitmap.h"
#include "kestrix_manager/images/info_icon.xpm"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>

KXMStartupScreenDialog::KXMStartupScreenDialog(wxWindow* parent, const wxString& message, const wxString& title,
                                               const wxImage& image)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(560, 475), wxCAPTION | wxSYSTEM_MENU, "dialog") {
    auto* main = new wxBoxSizer(wxVERTICAL);
    main->AddSpacer(7);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    main->Add(row, 1, wxEXPAND | wxALL, 7);
    row->AddSpacer(7);
    row->Add(new wxStaticBitmap(this, wxID_ANY, KXMXPMBitmap(info_icon_xpm, wxColour("#FF00FF")), wxDefaultPosition,
                                wxDefaultSize, 0, "staticBitmap"),
             0, wxALL, 7);
    auto* text = new wxStaticText(this, wxID_ANY, message, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    // GTK sizes a label by its unwrapped lines: wrapped to what the fixed width leaves
    // beside the icon and the picture, the picture stays inside the dialog.
    const int left = 560 - 2 * 7 - (24 + 2 * 7) - 2 * 7 - 2 * 7 - (image.GetWidth() + 2 * 7) - 2 * 7;
    // left is the fixed width less the borders and spacers, 24 pixels for the icon and the
    // picture's width with their borders; a 200-pixel-wide picture gives 560-14-38-14-14-214-14 =
    // 252, while a very wide one would go below zero, hence the floor of 120.
    text->Wrap(std::max(120, left));
    row->Add(text, 1, wxEXPAND | wxALL, 7);
    row->AddSpacer(7);
    // Giving the control the picture's own size keeps the sizer from laying it out smaller than
    // the picture.
    const wxBitmap picture(image);
    row->Add(new wxStaticBitmap(this, wxID_ANY, picture, wxDefaultPosition, picture.GetSize(), 0, "staticBitmap"), 1,
             wxALL, 7);
    main->Add(CreateStdDialogButtonSizer(wxOK), 0, wxALIGN_CENTER | wxALL, 7);
    main->AddSpacer(2);
    SetAffirmativeId(wxID_OK);
    SetEscapeId(wxID_OK);
    SetSizer(main);
    Layout();
    Centre(wxBOTH);
}

KXMStartupScreenDialog::~KXMStartupScreenDialog() = default;
