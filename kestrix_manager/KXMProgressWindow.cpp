#include "kestrix_manager/KXMProgressWindow.h"

#include "kestrix_manager/KXMEvents.h"
#include "kestrix_manager/shell/ProgressPlacement.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>

wxBEGIN_EVENT_TABLE(KXMProgressWindow, wxFrame)
    EVT_BUTTON(wxID_ANY, KXMProgressWindow::OnCancel)
    EVT_CLOSE(KXMProgressWindow::OnClose)
    EVT_ACTIVATE(KXMProgressWindow::OnActivate)
wxEND_EVENT_TABLE()

namespace {

constexpr int kGaugeRange = 100;
constexpr int kBorder = 7;

int ClampValue(int value) { return std::clamp(value, 0, kGaugeRange); }

} // namespace

KXMProgressWindow::KXMProgressWindow(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
              wxBORDER_NONE | wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR, "frame"),
      mainWindow_(parent) {
    panel_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    outer_ = new wxStaticBoxSizer(wxVERTICAL, panel_, wxEmptyString);
    wxWindow* box = outer_->GetStaticBox();

    primaryGauge_ = new wxGauge(box, wxID_ANY, kGaugeRange, wxDefaultPosition, wxSize(-1, 15), wxGA_HORIZONTAL,
                                wxDefaultValidator, "gauge");
    primaryLabel_ = new wxStaticText(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    secondaryGauge_ = new wxGauge(box, wxID_ANY, kGaugeRange, wxDefaultPosition, wxSize(-1, 15), wxGA_HORIZONTAL,
                                  wxDefaultValidator, "gauge");
    secondaryLabel_ = new wxStaticText(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    cancel_ = new wxButton(box, wxID_ANY, "Cancel", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");

    outer_->Add(primaryGauge_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kBorder);
    outer_->Add(primaryLabel_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kBorder);
    outer_->Add(secondaryGauge_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kBorder);
    outer_->Add(secondaryLabel_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kBorder);
    buttonRow_ = new wxBoxSizer(wxHORIZONTAL);
    buttonRow_->Add(cancel_, 0, wxLEFT | wxRIGHT | wxBOTTOM, kBorder);
    buttonRow_->AddStretchSpacer(1);  // keeps the button at the left
    outer_->Add(buttonRow_, 0, wxEXPAND, 0);

    outer_->Show(secondaryGauge_, false);
    outer_->Show(secondaryLabel_, false);
    outer_->Show(buttonRow_, false);
    primaryGauge_->SetValue(0);
    panel_->SetSizer(outer_);
    Refit(-1);
    Hide();
}

KXMProgressWindow::~KXMProgressWindow() = default;

bool KXMProgressWindow::IsSecondaryShown() const { return outer_->IsShown(secondaryGauge_); }
bool KXMProgressWindow::IsCancelShown() const { return outer_->IsShown(buttonRow_); }

void KXMProgressWindow::Refit(int width) {
    wxSize fit = outer_->GetMinSize();
    SetClientSize(width > 0 ? width : fit.x, fit.y);
    panel_->SetSize(GetClientSize());
    panel_->Layout();
}

void KXMProgressWindow::Place() {
    if (!mainWindow_)
        return;
    wxRect main = mainWindow_->GetScreenRect();
    wxSize own = GetSize();
    kxm::ScreenRect at = kxm::PlaceProgressWindow({main.x, main.y, main.width, main.height}, own.x, own.y);
    Move(at.x, at.y);
}

void KXMProgressWindow::Reset(bool show) {
    prefix_.clear();
    ShowSecondary(false);
    // Each task offers Cancel anew when it honours it: a button left from an earlier
    // task would do nothing.
    if (IsCancelShown())
        ShowCancel(false);
    // The main window keeps the keyboard: a window manager that activated this one as it
    // maps would leave every shortcut of the main window dead while the work runs.
    if (show)
        ShowWithoutActivating();
    else
        Hide();
}

void KXMProgressWindow::SetTitleText(const wxString& text) { prefix_ = text; }

void KXMProgressWindow::SetText(const wxString& text) { primaryLabel_->SetLabelText(prefix_ + text); }

void KXMProgressWindow::SetSecondaryText(const wxString& text) {
    if (text.empty()) {
        ShowSecondary(false);
        return;
    }
    if (!IsSecondaryShown())
        ShowSecondary(true);
    secondaryLabel_->SetLabelText(text);
}

void KXMProgressWindow::SetPrimaryValue(int value) { primaryGauge_->SetValue(ClampValue(value)); }

void KXMProgressWindow::SetSecondaryValue(int value) {
    if (!IsSecondaryShown())
        ShowSecondary(true);
    secondaryGauge_->SetValue(ClampValue(value));
}

void KXMProgressWindow::Reposition() {
    if (!mainWindow_)
        return;
    wxRect main = mainWindow_->GetScreenRect();
    Refit(kxm::ProgressWindowWidth({main.x, main.y, main.width, main.height}));
    Place();
}

void KXMProgressWindow::ShowCancel(bool show) {
    int width = GetSize().x;
    outer_->Show(buttonRow_, show);
    Refit(width);
    cancel_->Enable(show);
    Place();
}

void KXMProgressWindow::ShowSecondary(bool show) {
    int width = GetSize().x;
    outer_->Show(secondaryGauge_, show);
    outer_->Show(secondaryLabel_, show);
    Refit(width);
    Place();
}

void KXMProgressWindow::OnCancel(wxCommandEvent&) { PressCancel(); }

void KXMProgressWindow::PressCancel() {
    // One press, one request: the button stays disabled until the next task asks. A task
    // that offers no Cancel is not stopped by any key either.
    if (!IsCancelShown() || !cancel_->IsEnabled())
        return;
    cancel_->Disable();
    SendUiEvent(mainWindow_, EVT_MAIN_CANCEL, wxEmptyString, -1);
}

void KXMProgressWindow::OnActivate(wxActivateEvent& event) {
    event.Skip();
    // Shown without the keyboard, the window has no control that holds it when a click
    // makes it active: keys would reach no handler, Escape (which goes on to the main
    // window's, as every key this window does not take) included. Cancel takes it where
    // it can, else the panel.
    if (!event.GetActive())
        return;
    wxWindow* focus = FindFocus();
    if (!focus || !IsDescendant(focus))
        panel_->SetFocus();
}

void KXMProgressWindow::OnClose(wxCloseEvent& event) {
    // The main window owns this window for its whole life: a close asks the task to stop
    // where the task offers that, as Cancel does, and never takes the window away.
    if (event.CanVeto())
        event.Veto();
    PressCancel();
}
