#pragma once
// The device information dialog: the connected device's information text, which the
// user reads and copies to the clipboard, with OK, Copy and, on devices that offer
// one, an extra button (the diagnostic file).
#include <wx/bitmap.h>
#include <wx/dialog.h>

#include <functional>
#include <string>

class wxButton;
class wxTextCtrl;

// The optional extra button; owned by the caller for the dialog's lifetime. Its press
// ends the dialog with the button's id, and ShowModal runs the action once the dialog
// has ended, before it returns: what the action starts is under way before the window
// takes another key or click.
struct KxInfoDialogButton {
    wxString label;
    wxString helpText;  // the button's tooltip
    std::function<void()> action;
};

// The device-information picture with a transparent (magenta) background.
wxBitmap MakeDeviceInfoBitmap();

class KxInfoDialog : public wxDialog {
public:
    // infoText is UTF-8. extraButton may be null.
    KxInfoDialog(wxWindow* parent, const wxString& title, const std::string& infoText,
                 const KxInfoDialogButton* extraButton);
    ~KxInfoDialog() override;

    // As the toolkit's, then the extra button's action when the dialog ended with it.
    int ShowModal() override;

    // Puts the whole text on the clipboard and relabels Copy "&Copied."; nothing when
    // the clipboard cannot be opened.
    void CopyAllToClipboard();

    wxTextCtrl* InfoControl() const { return text_; }
    wxButton* CopyButton() const { return copy_; }
    wxButton* ExtraButton() const { return extra_; }

private:
    void OnCopyButton(wxCommandEvent& event);
    void OnCopyCommand(wxCommandEvent& event);
    void OnExtraButton(wxCommandEvent& event);

    wxString info_;
    wxTextCtrl* text_ = nullptr;
    wxButton* copy_ = nullptr;
    wxButton* extra_ = nullptr;
    const KxInfoDialogButton* extraSpec_ = nullptr;
};
