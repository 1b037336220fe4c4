// Entry point of KXManager. For now a minimal window; the shell replaces it.
#include <wx/wx.h>

class KXMApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Kestrix Manager", wxDefaultPosition, wxSize(800, 600));
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(KXMApp);
