/*
 * A virtual report list whose row n shows listing_->entries[rows_[n]], with texts, images and
 * selection colours made on demand through the OnGet overrides and KXMListRows. The selection
 * lives in selection_ as row ranges. Mouse and key handlers bound on the list change it and call
 * SelectionChanged, which redraws and sends a selected event with notifying_ set so that
 * OnToolkitSelection ignores it. Selections made through the toolkit's SetItemState are folded
 * into the ranges and then cleared from the toolkit. SetRows and ReorderRows carry the selection
 * across by entry index, and the placeholder state turns every gesture back to the toolkit.
 */
#include "kestrix_manager/KXMDeviceListCtrl.h"
#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMPageHelpers.h"
#include "kestrix_manager/manage/ManageReport.h"

#include <wx/settings.h>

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
    // The rows' window hands its clicks and keys to the list before it acts on them.
    Bind(wxEVT_LEFT_DOWN, &KXMDeviceListCtrl::OnMouseDown, this);
    Bind(wxEVT_LEFT_DCLICK, &KXMDeviceListCtrl::OnMouseDown, this);
    Bind(wxEVT_RIGHT_DOWN, &KXMDeviceListCtrl::OnMouseDown, this);
    Bind(wxEVT_LEFT_UP, &KXMDeviceListCtrl::OnButtonUp, this);
    Bind(wxEVT_RIGHT_UP, &KXMDeviceListCtrl::OnButtonUp, this);
    Bind(wxEVT_MOTION, &KXMDeviceListCtrl::OnMotion, this);
    Bind(wxEVT_KEY_DOWN, &KXMDeviceListCtrl::OnKeyDown, this);
    Bind(wxEVT_CHAR, &KXMDeviceListCtrl::OnChar, this);
    // The toolkit's selection events, including the ones SelectionChanged sends itself, all pass
    // through OnToolkitSelection, and notifying_ tells the two apart.
    Bind(wxEVT_LIST_ITEM_SELECTED, &KXMDeviceListCtrl::OnToolkitSelection, this);
    Bind(wxEVT_LIST_ITEM_DESELECTED, &KXMDeviceListCtrl::OnToolkitSelection, this);
    // Selected rows are painted in the system highlight colours, because the toolkit holds no
    // selection of its own to draw.
    selectedAttr_.SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
    selectedAttr_.SetTextColour(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT));
    // The details pane opening below a click shortens the list: the clicked row stays in
    // view.
    KeepFocusedRowInView(this);
    ShowFocusFrame(this);
    // KXMListRows draws rows from these three callbacks; the third takes selection from the ranges
    // and never reports the placeholder row as selected.
    drawn_ = std::make_unique<KXMListRows>(
        this, KXMListRowsSource{[this](long row, long column) { return OnGetItemText(row, column); },
                                [this](long row) { return OnGetItemImage(row); },
                                [this](long row) { return !placeholder_ && selection_.Contains(row); }});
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
    // Only a drag of column 0 updates nameWidth_, the least width FitNameColumn keeps; a drag of
    // any column stores all three widths.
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
    // Each width is stored as at least 20 pixels; a column dragged to 5 is stored as 20.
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

// The toolkit's selected and focused flags are cleared on every row (item -1) first, so no stale
// current row survives the new rows; indices past the listing's entries are then dropped.
void KXMDeviceListCtrl::SetRows(std::shared_ptr<const DeviceListing> listing, std::vector<uint32_t> rows,
                                 const std::vector<bool>& selected) {
    // The toolkit keeps the current row only.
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
    // Leaves placeholder state, drops any pending single-row click and forgets the cached name
    // cuts, which belonged to the old rows.
    placeholder_ = false;
    pendingSingle_ = -1;
    names_.Forget();
    // The item count is set before SelectEntries so focus can only land on a row that exists; with
    // anchor and current entry at -1, neither is kept.
    SetItemCount(static_cast<long>(rows_.size()));
    SelectEntries(selected, -1, -1);
    Refresh();
}

void KXMDeviceListCtrl::ReorderRows(const std::vector<uint32_t>& order) {
    if (placeholder_ || !listing_)
        return;
    // Selection, anchor and current row are captured by entry before rows_ changes, so they follow
    // their entries to their new row numbers.
    const std::vector<bool> selected = SelectedEntries(EntryBound());
    const long anchorEntry = EntryIndex(selection_.Anchor());
    const long currentEntry = EntryIndex(CurrentRow());
    // The rows taken in the order's sequence: one walk, no sort on this thread.
    std::vector<bool> shown(listing_->entries.size(), false);
    for (uint32_t index : rows_)
        shown[index] = true;
    std::vector<uint32_t> sorted;
    sorted.reserve(rows_.size());
    for (uint32_t index : order)
        if (index < shown.size() && shown[index])
            sorted.push_back(index);
    // An order that misses a shown entry leaves the rows as they were: rows {4,7} with order {7,2}
    // give {7}, and since 1 ≠ 2 nothing changes.
    if (sorted.size() != rows_.size())
        return;
    rows_ = std::move(sorted);
    SelectEntries(selected, anchorEntry, currentEntry);
    // The item count is unchanged, so redrawing the existing rows is enough.
    RefreshItems(0, static_cast<long>(rows_.size()) - 1);
}

size_t KXMDeviceListCtrl::EntryBound() const { return listing_ ? listing_->entries.size() : 0; }

long KXMDeviceListCtrl::RowOfEntry(long entry) const {
    if (entry < 0 || placeholder_)
        return -1;
    const auto found = std::find(rows_.begin(), rows_.end(), static_cast<uint32_t>(entry));
    return found == rows_.end() ? -1 : static_cast<long>(found - rows_.begin());
}

void KXMDeviceListCtrl::SelectEntries(const std::vector<bool>& marks, long anchorEntry, long currentEntry) {
    // One walk of the rows: a run of marked rows becomes one range.
    selection_.Assign(
        static_cast<long>(rows_.size()),
        [&](long row) {
            const uint32_t entry = rows_[static_cast<size_t>(row)];
            // Entries past the end of marks count as unselected, so an empty marks vector clears
            // the selection.
            return entry < marks.size() && marks[entry];
        },
        RowOfEntry(anchorEntry));
    const long current = RowOfEntry(currentEntry);
    if (current >= 0)
        SetItemState(current, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
}

std::vector<bool> KXMDeviceListCtrl::SelectedEntries(size_t entryCount, const std::vector<int32_t>* places) const {
    std::vector<bool> marks(entryCount, false);
    if (placeholder_)
        return marks;
    // Ranges are taken as [first, end); rows past rows_ are skipped.
    for (const auto& [first, end] : selection_.Ranges())
        for (long row = first; row < end && static_cast<size_t>(row) < rows_.size(); ++row) {
            int64_t entry = rows_[static_cast<size_t>(row)];
            if (places)
                entry = static_cast<size_t>(entry) < places->size() ? (*places)[static_cast<size_t>(entry)] : -1;
            if (entry >= 0 && static_cast<size_t>(entry) < entryCount)
                marks[static_cast<size_t>(entry)] = true;
        }
    return marks;
}

std::vector<uint32_t> KXMDeviceListCtrl::SelectedEntryIndices() const {
    std::vector<uint32_t> entries;
    if (placeholder_)
        return entries;
    entries.reserve(static_cast<size_t>(selection_.Count()));
    for (const auto& [first, end] : selection_.Ranges())
        for (long row = first; row < end && static_cast<size_t>(row) < rows_.size(); ++row)
            entries.push_back(rows_[static_cast<size_t>(row)]);
    return entries;
}

long KXMDeviceListCtrl::CurrentRow() const {
    // The toolkit finds its current row without looking at any selection.
    return GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
}

void KXMDeviceListCtrl::SetRowSelected(long row, bool selected) {
    // Does nothing when the row already has that state, so an unchanged row sends no event.
    if (placeholder_ || row < 0 || row >= static_cast<long>(rows_.size()) || selection_.Contains(row) == selected)
        return;
    selection_.Toggle(row);
    SelectionChanged(row);
}

void KXMDeviceListCtrl::SelectOnlyRow(long row) {
    if (placeholder_ || row < 0 || row >= static_cast<long>(rows_.size()))
        return;
    selection_.SelectOnly(row);
    SelectionChanged(row);
}

void KXMDeviceListCtrl::SelectAllRows() {
    if (placeholder_ || rows_.empty())
        return;
    selection_.SelectAll();
    SelectionChanged(CurrentRow());
}

void KXMDeviceListCtrl::SelectionChanged(long row) {
    Refresh();
    wxListEvent event(wxEVT_LIST_ITEM_SELECTED, GetId());
    event.SetEventObject(this);
    event.m_itemIndex = row;
    event.m_item.m_itemId = row;
    // notifying_ marks the event as the list's own while the handlers run, so OnToolkitSelection
    // does not fold it into the ranges a second time.
    notifying_ = true;
    GetEventHandler()->ProcessEvent(event);
    notifying_ = false;
}

void KXMDeviceListCtrl::MoveCurrent(long row) {
    if (row < 0 || row >= GetItemCount())
        return;
    if (CurrentRow() != row)
        SetItemState(row, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    EnsureVisible(row);
}

void KXMDeviceListCtrl::OnMouseDown(wxMouseEvent& event) {
    if (placeholder_ || rows_.empty()) {
        event.Skip();
        return;
    }
    int flags = 0;
    const long row = HitTest(event.GetPosition(), flags);
    const bool hit = row >= 0 && row < static_cast<long>(rows_.size());
    // Each press starts a fresh gesture: no pending single selection, a press row only on a hit,
    // and a move count of zero.
    pendingSingle_ = -1;
    pressRow_ = hit ? row : -1;
    dragMoves_ = 0;
    if (event.RightDown()) {
        // A selected row keeps the selection it is part of.
        if (hit && !selection_.Contains(row)) {
            selection_.SelectOnly(row);
            MoveCurrent(row);
            SelectionChanged(row);
        }
        return;
    }
    // A left click off the rows clears the selection and reports row -1; an already empty
    // selection sends nothing.
    if (!hit) {
        if (!selection_.Empty()) {
            selection_.Clear();
            SelectionChanged(-1);
        }
        return;
    }
    // Ctrl alone toggles the row. Shift, with or without Ctrl, extends from the anchor, which
    // defaults to the current row, or else to the clicked row.
    if (event.ControlDown() && !event.ShiftDown())
        selection_.Toggle(row);
    else if (event.ShiftDown()) {
        if (selection_.Anchor() < 0)
            selection_.SetAnchor(CurrentRow() >= 0 ? CurrentRow() : row);
        selection_.ExtendTo(row, event.ControlDown());
    }
    else if (selection_.Contains(row) && selection_.Count() > 1)
        pendingSingle_ = row;  // the selection may be dragged; a plain click leaves the row alone
    else
        selection_.SelectOnly(row);
    // The press is not skipped, so the toolkit does not act on it.
    MoveCurrent(row);
    SelectionChanged(row);
}

void KXMDeviceListCtrl::OnButtonUp(wxMouseEvent& event) {
    // The toolkit's own handling of a release changes no selection.
    event.Skip();
    pressRow_ = -1;
    // Only a left release completes a deferred click: pressing row 5 inside a three-row selection
    // and releasing without a drag leaves row 5 selected alone.
    if (pendingSingle_ < 0 || !event.LeftUp())
        return;
    const long row = pendingSingle_;
    pendingSingle_ = -1;
    selection_.SelectOnly(row);
    SelectionChanged(row);
}

void KXMDeviceListCtrl::OnMotion(wxMouseEvent& event) {
    if (!event.Dragging() || pressRow_ < 0) {
        event.Skip();
        return;
    }
    // The third move with a button held from a row starts a drag of the selection, once,
    // as the toolkit's own count does; the toolkit does not count these moves itself.
    if (++dragMoves_ != 3)
        return;
    pendingSingle_ = -1;  // the selection goes with the drag
    // A held right button makes it a right-drag event; the drag's row is the pressed row, not the
    // one under the cursor now.
    wxListEvent drag(event.RightIsDown() ? wxEVT_LIST_BEGIN_RDRAG : wxEVT_LIST_BEGIN_DRAG, GetId());
    drag.SetEventObject(this);
    drag.m_itemIndex = pressRow_;
    drag.m_item.m_itemId = pressRow_;
    drag.m_pointDrag = event.GetPosition();
    GetEventHandler()->ProcessEvent(drag);
}

long KXMDeviceListCtrl::KeyTarget(int key) const {
    const long count = GetItemCount();
    const long current = CurrentRow();
    // A page step is one less than the visible row count and at least 1: with 10 visible rows,
    // PageDown moves from row 4 to row 13, clamped to the last row.
    const long page = std::max(GetCountPerPage() - 1, 1);
    switch (key) {
    case WXK_UP:
    case WXK_NUMPAD_UP:
        return current < 0 ? 0 : std::max(current - 1, 0L);
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
        return current < 0 ? 0 : std::min(current + 1, count - 1);
    case WXK_HOME:
    case WXK_NUMPAD_HOME:
        return 0;
    case WXK_END:
    case WXK_NUMPAD_END:
        return count - 1;
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP:
        return std::max(std::max(current, 0L) - page, 0L);
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN:
        return std::min(std::max(current, 0L) + page, count - 1);
    default:
        return -1;
    }
}

std::string_view KXMDeviceListCtrl::RowFileName(long row) const {
    const long index = EntryIndex(row);
    // A non-negative EntryIndex implies listing_ is set, because SetRows empties rows_ when there
    // is no listing.
    return index < 0 ? std::string_view() : std::string_view(listing_->entries[static_cast<size_t>(index)].fileName);
}

long KXMDeviceListCtrl::RowStartingWith(char32_t c) const {
    // The search and its wrap around the end are NextRowStartingWith's, given the current row and
    // each row's stored name.
    return manage::NextRowStartingWith(static_cast<long>(rows_.size()), CurrentRow(), c,
                                       [this](long row) { return RowFileName(row); });
}

void KXMDeviceListCtrl::TypedCharacter(char32_t c) {
    const long target = RowStartingWith(c);
    if (target < 0)
        return;
    selection_.SelectOnly(target);
    MoveCurrent(target);
    SelectionChanged(target);
}

void KXMDeviceListCtrl::OnChar(wxKeyEvent& event) {
    const int key = event.GetUnicodeKey();
    // Tab, Enter, Delete and the shortcuts go on; a space has been taken as a key.
    if (placeholder_ || rows_.empty() || key == WXK_NONE || key <= ' ' || key == WXK_DELETE ||
        event.HasModifiers()) {
        event.Skip();
        return;
    }
    TypedCharacter(static_cast<char32_t>(key));
}

void KXMDeviceListCtrl::OnKeyDown(wxKeyEvent& event) {
    if (placeholder_ || rows_.empty()) {
        event.Skip();
        return;
    }
    const int key = event.GetKeyCode();
    // Space toggles only the current row and leaves the other selected rows as they are.
    if (key == WXK_SPACE) {
        const long current = CurrentRow();
        if (current >= 0) {
            selection_.Toggle(current);
            SelectionChanged(current);
        }
        return;
    }
    const long target = KeyTarget(key);
    if (target < 0) {
        // Typed characters (OnChar), Delete, Tab and the rest: the toolkit's and the page's.
        event.Skip();
        return;
    }
    // Shift extends from the anchor as a Shift click does; a plain move selects the target alone.
    if (event.ShiftDown()) {
        if (selection_.Anchor() < 0)
            selection_.SetAnchor(CurrentRow() >= 0 ? CurrentRow() : target);
        selection_.ExtendTo(target, event.ControlDown());
    }
    else if (event.ControlDown()) {
        // Ctrl moves the current row only.
        MoveCurrent(target);
        // A Ctrl move leaves the selection as it is and sends no event; the redraw shows the moved
        // focus frame.
        Refresh();
        return;
    } else
        selection_.SelectOnly(target);
    MoveCurrent(target);
    SelectionChanged(target);
}

void KXMDeviceListCtrl::OnToolkitSelection(wxListEvent& event) {
    event.Skip();
    const long row = event.GetIndex();
    // Events raised by SelectionChanged (notifying_ set), events for rows outside rows_ and events
    // during the placeholder change nothing.
    if (notifying_ || row < 0 || row >= static_cast<long>(rows_.size()) || placeholder_)
        return;
    const bool selected = event.GetEventType() == wxEVT_LIST_ITEM_SELECTED;
    // The toolkit's request wins: the ranges take the state the event reports, so a selected event
    // for an unselected row 2 adds row 2.
    if (selection_.Contains(row) != selected)
        selection_.Toggle(row);
    // Out of the toolkit's store again, without a second event.
    notifying_ = true;
    SetItemState(row, 0, wxLIST_STATE_SELECTED);
    notifying_ = false;
    Refresh();
}

wxItemAttr* KXMDeviceListCtrl::OnGetItemAttr(long item) const {
    return !placeholder_ && selection_.Contains(item) ? &selectedAttr_ : nullptr;
}

void KXMDeviceListCtrl::ShowPlaceholder(const wxString& text) {
    // SetRows drops the listing and the rows, then the ranges are reset to zero rows before the
    // single placeholder item is counted.
    SetRows(nullptr, {});
    selection_.Reset(0);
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

wxString KXMDeviceListCtrl::RowName(long row) const {
    if (placeholder_)
        return row == 0 ? placeholderText_ : wxString();
    const long index = EntryIndex(row);
    if (index < 0)
        return wxString();
    return wxString::FromUTF8(DeviceCellText(listing_->entries[static_cast<size_t>(index)], kDeviceColumnFilename));
}

wxString KXMDeviceListCtrl::OnGetItemText(long item, long column) const {
    if (placeholder_)
        return column == 0 ? placeholderText_ : wxString();
    const long index = EntryIndex(item);
    if (index < 0)
        return wxString();
    const MapEntry& entry = listing_->entries[static_cast<size_t>(index)];
    // Columns other than the file name are formatted directly. The name goes through names_, given
    // the row count and RowFileName, so a long name is cut against its neighbours' names.
    if (column != kDeviceColumnFilename)
        return wxString::FromUTF8(DeviceCellText(entry, static_cast<int>(column)));
    return names_.Shown(this, static_cast<uint32_t>(index), entry.fileName, RowName(item),
                        static_cast<long>(rows_.size()), [this](long row) { return RowFileName(row); });
}

int KXMDeviceListCtrl::OnGetItemImage(long item) const {
    if (placeholder_)
        return kImageNotConnected;
    const long index = EntryIndex(item);
    if (index < 0)
        return -1;
    const auto& slots = listing_->filterSlots;
    const size_t i = static_cast<size_t>(index);
    // A row's emblem follows its filterSlots entry; entries beyond filterSlots show the file
    // image.
    return i < slots.size() && IsDeviceMapSlot(slots[i]) ? kImageMap : kImageFile;
}
