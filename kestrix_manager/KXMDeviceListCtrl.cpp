#include "kestrix_manager/KXMDeviceListCtrl.h"

namespace {
// Images of the list's image list.
constexpr int kImageFile = 0;
constexpr int kImageMap = 1;
constexpr int kImageNotConnected = 2;
} // namespace

KXMDeviceListCtrl::KXMDeviceListCtrl(wxWindow* parent, wxWindowID id)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL) {}

void KXMDeviceListCtrl::SetRows(std::vector<DeviceRow> rows) {
    // Nothing stays selected across a new set of rows.
    for (long i = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
         i = GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        SetItemState(i, 0, wxLIST_STATE_SELECTED);
    rows_ = std::move(rows);
    placeholder_ = false;
    SetItemCount(static_cast<long>(rows_.size()));
    Refresh();
}

void KXMDeviceListCtrl::ShowPlaceholder(const wxString& text) {
    SetRows({});
    placeholder_ = true;
    placeholderText_ = text;
    SetItemCount(1);
    Refresh();
}

long KXMDeviceListCtrl::EntryIndex(long row) const {
    if (placeholder_ || row < 0 || static_cast<size_t>(row) >= rows_.size())
        return -1;
    return static_cast<long>(rows_[static_cast<size_t>(row)].index);
}

wxString KXMDeviceListCtrl::OnGetItemText(long item, long column) const {
    if (placeholder_)
        return column == 0 ? placeholderText_ : wxString();
    if (item < 0 || static_cast<size_t>(item) >= rows_.size())
        return wxString();
    const DeviceRow& r = rows_[static_cast<size_t>(item)];
    switch (column) {
    case 0:
        return wxString::FromUTF8(r.name);
    case 1:
        return wxString::FromUTF8(r.typeText);
    case 2:
        return wxString::FromUTF8(r.sizeText);
    default:
        return wxString();
    }
}

int KXMDeviceListCtrl::OnGetItemImage(long item) const {
    if (placeholder_)
        return kImageNotConnected;
    if (item < 0 || static_cast<size_t>(item) >= rows_.size())
        return -1;
    return rows_[static_cast<size_t>(item)].isMap ? kImageMap : kImageFile;
}
