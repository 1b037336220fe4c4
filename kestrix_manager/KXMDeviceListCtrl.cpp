#include "kestrix_manager/KXMDeviceListCtrl.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMPageHelpers.h"

#include <algorithm>

namespace {
// Images of the list's image list.
constexpr int kImageFile = 0;
constexpr int kImageMap = 1;
constexpr int kImageNotConnected = 2;
} // namespace

KXMDeviceListCtrl::KXMDeviceListCtrl(wxWindow* parent, wxWindowID id)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL) {
    Bind(wxEVT_SIZE, &KXMDeviceListCtrl::OnSize, this);
    Bind(wxEVT_LIST_COL_END_DRAG, &KXMDeviceListCtrl::OnColumnEndDrag, this);
}

void KXMDeviceListCtrl::OnSize(wxSizeEvent& event) {
    event.Skip();
    FitNameColumn();
}

void KXMDeviceListCtrl::OnColumnEndDrag(wxListEvent& event) {
    event.Skip();
    // The toolkit sets the dragged width after this event.
    const int dragged = event.GetColumn();
    CallAfter([this, dragged] {
        if (dragged == 0)
            nameWidth_ = GetColumnWidth(0);
        SaveColumns();
    });
}

void KXMDeviceListCtrl::SaveColumns() {
    if (GetColumnCount() < 3)
        return;
    // The name column's own width, not the one it is stretched to: that one is only the
    // window's room.
    const int name = nameWidth_ > 0 ? nameWidth_ : GetColumnWidth(0);
    WriteConfigInt("/Manage/KXFilesColSize1", std::max(name, 20));
    WriteConfigInt("/Manage/KXFilesColSize2", std::max(GetColumnWidth(1), 20));
    WriteConfigInt("/Manage/KXFilesColSize3", std::max(GetColumnWidth(2), 20));
}

void KXMDeviceListCtrl::FitNameColumn() {
    if (GetColumnCount() < 3)
        return;
    if (nameWidth_ < 0)
        nameWidth_ = GetColumnWidth(0);
    // Never narrower than its own width: the list's three columns fit the least window.
    ::FitNameColumn(this, nameWidth_, nameWidth_);
}

void KXMDeviceListCtrl::SetRows(std::vector<DeviceRow> rows, const std::vector<bool>& selected) {
    // Cleared as a whole: a walk over the selected rows costs the toolkit a search of
    // its selection store per row, which grows with the square of a large listing.
    if (GetItemCount() > 0)
        SetItemState(-1, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    rows_ = std::move(rows);
    placeholder_ = false;
    SetItemCount(static_cast<long>(rows_.size()));
    RestoreSelection({selected, -1});
    Refresh();
}

size_t KXMDeviceListCtrl::EntryBound() const {
    size_t bound = 0;
    for (const DeviceRow& row : rows_)
        bound = std::max(bound, row.index + 1);
    return bound;
}

std::function<long(long)> KXMDeviceListCtrl::RowEntries() const {
    return [this](long row) { return EntryIndex(row); };
}

std::vector<bool> KXMDeviceListCtrl::SelectedEntries(size_t entryCount) const {
    return SelectedEntryMarks(this, entryCount, RowEntries());
}

KXMDeviceListCtrl::SelectionMarks KXMDeviceListCtrl::TakeSelection() const {
    return {SelectedEntries(EntryBound()), FocusedEntry(this, RowEntries())};
}

void KXMDeviceListCtrl::RestoreSelection(const SelectionMarks& marks) {
    SelectRowsOfEntries(this, marks.selected, static_cast<long>(rows_.size()), RowEntries(), marks.focused);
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
