#pragma once
// The "not found" dialog: a warning icon, the explanation of the device's USB modes,
// an animation of the USB mode menu and OK.
#include <wx/dialog.h>

class TethraModeDialog : public wxDialog {
public:
    TethraModeDialog(wxWindow* parent, const wxString& title, const wxString& message);
    ~TethraModeDialog() override;

    // The picture made by CreateAnimation (an animation control or a still first
    // frame), or null when there is none.
    wxWindow* Picture() const { return picture_; }

private:
    wxWindow* CreateAnimation();

    wxWindow* picture_ = nullptr;
};

// The built-in USB mode animation (a looping GIF).
const unsigned char* UsbModeAnimationData();
unsigned long UsbModeAnimationSize();

// Tests replace the animation's bytes (null restores the built-in one).
void SetUsbModeAnimationForTest(const unsigned char* data, unsigned long size);
