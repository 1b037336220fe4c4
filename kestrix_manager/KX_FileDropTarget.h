#pragma once
// Files dropped on the device file list: the kinds the connected Kestrix takes go to the
// Manage page's send request at once; a drop of none of them is refused with a box.
#include <wx/dnd.h>

class KXConnection;
class wxWindow;

class KX_FileDropTarget : public wxFileDropTarget {
public:
    KX_FileDropTarget(wxWindow* mainWindow, wxWindow* page, KXConnection* connection);
    ~KX_FileDropTarget() override;
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& paths) override;

private:
    wxWindow* mainWindow_;
    wxWindow* page_;
    KXConnection* connection_;
};
