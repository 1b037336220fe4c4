#pragma once
// Base of the main window's pages: what the main window needs to know of a page
// (its toolbar tool's label, tip and image). A page's flows learn of their Cancel from
// their busy holds (kxm::BusyHold), never from the page.
#include <wx/bitmap.h>
#include <wx/panel.h>
#include <wx/string.h>


class KXConnection;

// A page's toolbar tool: known before the page is built, so the toolbar can offer a
// page that is built only once the window is on the screen.
struct KXMPageTool {
    wxString label;
    wxString tip;
    wxBitmap bitmap;
};

class KXMPanel : public wxPanel {
public:
    // Created hidden, with tab traversal added to style.
    KXMPanel(wxWindow* parent, KXConnection* connection, const KXMPageTool& tool, long style);
    ~KXMPanel() override;

    // Called by the main window for some of its commands on the page shown; does
    // nothing unless a page needs it.
    virtual void OnPageCommand();
    // The least client size that shows all of the page's content; the main window is
    // never made smaller than its pages' (a page that scrolls tells its content's).
    virtual wxSize ContentMinSize() const;
    // Has the toolkit take the page's Tab order afresh from its controls. GTK keeps the
    // order it made when the controls were built, and leaves out for good a list or a
    // group that was hidden or disabled then: a page calls this once it has shown or
    // enabled such a control.
    void RefreshTabOrder();

    KXConnection* GetConnection() const { return connection_; }
    wxWindow* GetOwner() const { return owner_; }
    const wxString& GetToolLabel() const { return toolLabel_; }
    const wxString& GetPageToolTip() const { return toolTip_; }
    const wxBitmap& GetToolBitmap() const { return toolBitmap_; }

private:
    KXConnection* connection_;
    wxWindow* owner_;
    wxString toolLabel_;
    wxString toolTip_;
    wxBitmap toolBitmap_;
};
