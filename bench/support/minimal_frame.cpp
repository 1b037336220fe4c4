// The anchor of the start-up bench: a wx program that only shows a frame.
#include <wx/app.h>
#include <wx/frame.h>

class MinimalApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "minimal wx frame", wxDefaultPosition, wxSize(500, 460));
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(MinimalApp);
