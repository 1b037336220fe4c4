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

wxSize KXMPanel::ContentMinSize() const { return GetSizer() ? GetSizer()->CalcMin() : GetBestSize(); }
