#include "kestrix_manager/KXMPanel.h"

#include <wx/sizer.h>

KXMPanel::KXMPanel(wxWindow* parent, KXConnection* connection, const KXMPageTool& tool, long style)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style | wxTAB_TRAVERSAL, "panel"),
      connection_(connection),
      owner_(parent),
      toolLabel_(tool.label),
      toolTip_(tool.tip),
      toolBitmap_(tool.bitmap) {
    Hide();
}

KXMPanel::~KXMPanel() = default;

void KXMPanel::OnPageCommand() {}

namespace {

void MarkTabOrderStale(wxWindow* window) {
#ifdef __WXGTK__
    // Read again at the toolkit's next idle time, from the controls as they are then.
    window->m_dirtyTabOrder = true;
#endif
    for (wxWindow* child : window->GetChildren())
        if (!child->IsTopLevel())
            MarkTabOrderStale(child);
}

} // namespace

void KXMPanel::RefreshTabOrder() {
    MarkTabOrderStale(this);
#ifdef __WXGTK__
    // The page's own place in the window's order, taken while it was hidden.
    if (GetParent())
        GetParent()->m_dirtyTabOrder = true;
#endif
}

wxSize KXMPanel::ContentMinSize() const { return GetSizer() ? GetSizer()->CalcMin() : GetBestSize(); }
