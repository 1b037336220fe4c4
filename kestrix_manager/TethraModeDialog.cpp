/*
 * Builds a dialog with a warning icon beside the message wrapped at 360 pixels, a picture below
 * and OK, and keeps its fitted size as its minimum. CreateAnimation makes the picture: a looping
 * animation control when the GIF bytes load as an animation, else a still of their first frame,
 * else none. The bytes are the embedded GIF unless a test has set its own through the atomic
 * pointer and size.
 */
#include "kestrix_manager/TethraModeDialog.h"

#include <wx/artprov.h>
#include <wx/animate.h>
#include <wx/generic/animate.h>
#include <wx/image.h>
#include <wx/imaggif.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <atomic>

// The GIF, embedded at build time from images/usb_mode.gif.
extern const unsigned char kx_usb_mode_gif[];
extern const unsigned long kx_usb_mode_gif_size;

namespace {
std::atomic<const unsigned char*> testData{nullptr};
std::atomic<unsigned long> testSize{0};
} // namespace

const unsigned char* UsbModeAnimationData() {
    const unsigned char* data = testData.load();
    return data ? data : kx_usb_mode_gif;
}

// The test size counts only while a test pointer is set, so a size stored with a null pointer is
// ignored.
unsigned long UsbModeAnimationSize() { return testData.load() ? testSize.load() : kx_usb_mode_gif_size; }

// The size goes first, so a reader in UsbModeAnimationSize that sees the new pointer also reads
// the size stored with it.
void SetUsbModeAnimationForTest(const unsigned char* data, unsigned long size) {
    testSize.store(size);
    testData.store(data);
}

TethraModeDialog::TethraModeDialog(wxWindow* parent, const wxString& title, const wxString& message)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
    auto* main = new wxBoxSizer(wxVERTICAL);

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    const wxBitmap icon = wxArtProvider::GetBitmap(wxART_WARNING, wxART_MESSAGE_BOX);
    if (icon.IsOk())
        top->Add(new wxStaticBitmap(this, wxID_ANY, icon), 0, wxRIGHT, 10);
    auto* text = new wxStaticText(this, wxID_ANY, message);
    text->Wrap(360);
    top->Add(text, 1, 0, 0);
    main->Add(top, 0, wxALL, 10);

    picture_ = CreateAnimation();
    // With no picture, the layout holds only the text row and OK.
    if (picture_)
        main->Add(picture_, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT, 10);

    main->Add(CreateStdDialogButtonSizer(wxOK), 0, wxEXPAND | wxALL, 10);

    SetSizerAndFit(main);
    // The fitted size becomes the floor, so the dialog cannot be shrunk over its contents.
    SetMinSize(GetSize());
    Centre(wxBOTH);
}

TethraModeDialog::~TethraModeDialog() = default;

wxWindow* TethraModeDialog::CreateAnimation() {
    const unsigned char* data = UsbModeAnimationData();
    const unsigned long size = UsbModeAnimationSize();
    {
        wxAnimation animation = wxGenericAnimationCtrl::CreateCompatibleAnimation();
        wxMemoryInputStream stream(data, size);
        bool loaded;
        {
            wxLogNull quiet;  // a broken animation is logged below, once
            loaded = animation.Load(stream, wxANIMATION_TYPE_GIF) && animation.IsOk();
        }
        if (loaded) {
            const wxSize extent = animation.GetSize();
            wxLogMessage("USB mode animation: %u frames, %dx%d", animation.GetFrameCount(), extent.x, extent.y);
            // The control is sized to the animation's own extent.
            auto* control = new wxGenericAnimationCtrl(this, wxID_ANY, animation, wxDefaultPosition, extent,
                                                       wxAC_DEFAULT_STYLE | wxBORDER_NONE, "animationctrl");
            control->Play(true);
            return control;
        }
    }

    wxLogMessage("USB mode animation failed to load; showing its first frame");
    // Loading an image from a stream needs a registered GIF handler, and one is added only when
    // none is registered yet.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_GIF))
        wxImage::AddHandler(new wxGIFHandler);
    wxImage still;
    {
        wxLogNull quiet;
        // A fresh stream over the same bytes, since the first load read from its own.
        wxMemoryInputStream stream(data, size);
        // It is reset on failure, so the IsOk test below alone decides.
        if (!still.LoadFile(stream, wxBITMAP_TYPE_GIF))
            still = wxImage();
    }
    if (!still.IsOk()) {
        wxLogMessage("USB mode image failed to load");
        // The constructor then adds no picture, and Picture() returns null.
        return nullptr;
    }
    return new wxStaticBitmap(this, wxID_ANY, wxBitmap(still));
}
