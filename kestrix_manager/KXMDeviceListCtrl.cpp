#include "kestrix_manager/KXMDeviceListCtrl.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMPageHelpers.h"
#include "kestrix_manager/manage/ManageReport.h"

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
    // The details pane opening below a click shortens the list: the clicked row stays in
    // view.
    KeepFocusedRowInView(this);
    ShowFocusFrame(this);
}

KXMDeviceListCtrl::~KXMDeviceListCtrl() { ForgetFocusFrame(this); }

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

void KXMDeviceListCtrl::SetRows(std::shared_ptr<const DeviceListing> listing, std::vector<uint32_t> rows,
                                 const std::vector<bool>& selected) {
    // Cleared as a whole: a walk over the selected rows costs the toolkit a search of
    // its selection store per row, which grows with the square of a large listing.
    if (GetItemCount() > 0)
        SetItemState(-1, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    listing_ = std::move(listing);
    rows_ = std::move(rows);
    // Rows without an entry of the listing are not shown.
    if (!listing_)
        rows_.clear();
    else
        rows_.erase(std::remove_if(rows_.begin(), rows_.end(),
                                   [&](uint32_t i) { return i >= listing_->entries.size(); }),
                    rows_.end());
    placeholder_ = false;
    SetItemCount(static_cast<long>(rows_.size()));
    RestoreSelection({selected, -1});
    Refresh();
}

void KXMDeviceListCtrl::ReorderRows(const std::vector<uint32_t>& order) {
    if (placeholder_ || !listing_)
        return;
    const SelectionMarks marks = TakeSelection();
    // The rows taken in the order's sequence: one walk, no sort on this thread.
    std::vector<bool> shown(listing_->entries.size(), false);
    for (uint32_t index : rows_)
        shown[index] = true;
    std::vector<uint32_t> sorted;
    sorted.reserve(rows_.size());
    for (uint32_t index : order)
        if (index < shown.size() && shown[index])
            sorted.push_back(index);
    if (sorted.size() != rows_.size())
        return;
    rows_ = std::move(sorted);
    RestoreSelection(marks);
    RefreshItems(0, static_cast<long>(rows_.size()) - 1);
}

size_t KXMDeviceListCtrl::EntryBound() const { return listing_ ? listing_->entries.size() : 0; }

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
    SetRows(nullptr, {});
    placeholder_ = true;
    placeholderText_ = text;
    SetItemCount(1);
    Refresh();
}

long KXMDeviceListCtrl::EntryIndex(long row) const {
    if (placeholder_ || row < 0 || static_cast<size_t>(row) >= rows_.size())
        return -1;
    return static_cast<long>(rows_[static_cast<size_t>(row)]);
}

wxString KXMDeviceListCtrl::OnGetItemText(long item, long column) const {
    if (placeholder_)
        return column == 0 ? placeholderText_ : wxString();
    const long index = EntryIndex(item);
    if (index < 0)
        return wxString();
    return wxString::FromUTF8(DeviceCellText(listing_->entries[static_cast<size_t>(index)], static_cast<int>(column)));
}

int KXMDeviceListCtrl::OnGetItemImage(long item) const {
    if (placeholder_)
        return kImageNotConnected;
    const long index = EntryIndex(item);
    if (index < 0)
        return -1;
    const auto& slots = listing_->filterSlots;
    const size_t i = static_cast<size_t>(index);
    return i < slots.size() && IsDeviceMapSlot(slots[i]) ? kImageMap : kImageFile;
}
