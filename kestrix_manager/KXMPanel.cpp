#include "kestrix_manager/KXMPanel.h"

KXMPanel::KXMPanel(wxWindow* parent, KXConnection* connection, wxString toolLabel, wxString toolTip,
                   wxBitmap toolBitmap, long style)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style | wxTAB_TRAVERSAL, "panel"),
      connection_(connection),
      owner_(parent),
      toolLabel_(std::move(toolLabel)),
      toolTip_(std::move(toolTip)),
      toolBitmap_(std::move(toolBitmap)) {
    Hide();
}

KXMPanel::~KXMPanel() = default;

void KXMPanel::OnPageCommand() {}
