#pragma once
// The one progress display: a borderless window floating over the main window,
// across its middle, with a primary gauge and text, an optional secondary gauge and
// text, and an optional Cancel button. It never starts or stops work: the main
// window drives it, and Cancel only tells the main window (EVT_MAIN_CANCEL).
#include <wx/frame.h>
#include <wx/string.h>

class wxBoxSizer;
class wxButton;
class wxGauge;
class wxPanel;
class wxStaticBoxSizer;
class wxStaticText;

class KXMProgressWindow : public wxFrame {
public:
    // Built hidden, over parent (the main window).
    explicit KXMProgressWindow(wxWindow* parent);
    ~KXMProgressWindow() override;

    // Clears the prefix and hides the secondary row and Cancel (a task that honours Cancel
    // asks for it with ShowCancel); then shows or hides the window.
    void Reset(bool show);
    // The prefix of the primary text; shown from the next SetText on.
    void SetTitleText(const wxString& text);
    // Primary text = prefix + text.
    void SetText(const wxString& text);
    // A non-empty text shows the secondary row with it; an empty one hides the row.
    void SetSecondaryText(const wxString& text);
    void SetPrimaryValue(int value);
    // Shows the secondary row when hidden.
    void SetSecondaryValue(int value);
    // Takes the main window's width less 14 pixels and goes back over its middle.
    void Reposition();
    void ShowCancel(bool show);
    void ShowSecondary(bool show);

    // For the main window's handlers and for tests.
    wxGauge* PrimaryGauge() const { return primaryGauge_; }
    wxGauge* SecondaryGauge() const { return secondaryGauge_; }
    wxStaticText* PrimaryLabel() const { return primaryLabel_; }
    wxStaticText* SecondaryLabel() const { return secondaryLabel_; }
    wxButton* CancelButton() const { return cancel_; }
    bool IsSecondaryShown() const;
    bool IsCancelShown() const;
    // Cancel pressed as its button is: one request to the main window where the flow shown
    // offers Cancel and it was not pressed yet; nothing otherwise. The way Escape (in either
    // window: the main window takes it) and a close from the window manager cancel.
    void PressCancel();

private:
    void OnCancel(wxCommandEvent& event);
    // A click that makes the window active gives its keyboard to a control of it.
    void OnActivate(wxActivateEvent& event);
    // A close (from the window manager) is a Cancel where one is offered.
    void OnClose(wxCloseEvent& event);
    // Sizes the window to the visible rows at the given outer width.
    void Refit(int width);
    // Left edge 7 pixels in from the main window's, centred on its vertical centre.
    void Place();

    wxWindow* mainWindow_;
    wxPanel* panel_;
    wxStaticBoxSizer* outer_;
    wxBoxSizer* buttonRow_;
    wxGauge* primaryGauge_;
    wxGauge* secondaryGauge_;
    wxStaticText* primaryLabel_;
    wxStaticText* secondaryLabel_;
    wxButton* cancel_;
    wxString prefix_;

    wxDECLARE_EVENT_TABLE();
};
