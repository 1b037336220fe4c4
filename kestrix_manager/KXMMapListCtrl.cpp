/*
 * Shows maps in a virtual report list. entries_ holds every map and shown_ holds, in row order,
 * the indexes of those listed, so each row's texts and image are looked up on demand through
 * RowEntry and drawn by a KXMListRows. The configuration supplies, and receives back, which
 * columns appear, their widths and the sort column and direction. Each column's text is chosen by
 * the column's name. Sorting reorders shown_ in place and keeps the selection on the same maps.
 * Right-click menus toggle or reset the columns or open a map's folder, and typed characters jump
 * to matching file names.
 */
#include "kestrix_manager/KXMMapListCtrl.h"

#include <algorithm>

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMPageHelpers.h"
#include "kestrix_manager/KXMShellFiles.h"
#include "kestrix_manager/manage/MapListColumns.h"
#include "kestrix_manager/manage/PageHelpers.h"
#include "kestrix_manager/manage/RowSelection.h"

#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/settings.h>

using manage::kMapListColumns;

wxBEGIN_EVENT_TABLE(KXMMapListCtrl, wxListCtrl)
    EVT_LIST_COL_RIGHT_CLICK(wxID_ANY, KXMMapListCtrl::OnColumnRightClick)
    EVT_LIST_ITEM_RIGHT_CLICK(wxID_ANY, KXMMapListCtrl::OnItemRightClick)
    EVT_MENU(wxID_ANY, KXMMapListCtrl::OnMenuCommand)
    EVT_LIST_COL_END_DRAG(wxID_ANY, KXMMapListCtrl::OnColumnEndDrag)
    EVT_SIZE(KXMMapListCtrl::OnSize)
wxEND_EVENT_TABLE()

KXMMapListCtrl::KXMMapListCtrl(wxWindow* parent, const std::vector<MapEntry>* entries)
    : wxListCtrl(parent, 6103, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL, wxDefaultValidator,
                 "listCtrl"),
      entries_(entries) {
    SetItemCount(0);
    Bind(wxEVT_CHAR, &KXMMapListCtrl::OnChar, this);
    RebuildColumns();
    KeepFocusedRowInView(this);
    ShowFocusFrame(this);
    // Rows are painted from the same text and image callbacks the virtual list uses, with the
    // selection read from the list's own item state.
    drawn_ = std::make_unique<KXMListRows>(
        this, KXMListRowsSource{[this](long row, long column) { return OnGetItemText(row, column); },
                                [this](long row) { return OnGetItemImage(row); },
                                [this](long row) { return GetItemState(row, wxLIST_STATE_SELECTED) != 0; }});
    itemMenu_ = new wxMenu;
    itemMenu_->Append(ID_MAP_LIST_OPEN_LOCATION, "Open Map file location");
    columnMenu_ = new wxMenu;
    // columnItems_ is filled in kMapListColumns order, and RunMenuCommand relies on
    // columnItems_[i] matching kMapListColumns[i].
    for (const auto& column : kMapListColumns) {
        wxMenuItem* item = columnMenu_->AppendCheckItem(column.menuId, column.name);
        item->Check(ReadConfigBool(column.shownKey, column.shownByDefault));
        columnItems_.push_back(item);
    }
    columnMenu_->AppendSeparator();
    columnMenu_->Append(ID_MAP_LIST_RESET_COLUMNS, "Reset to default columns");
}

KXMMapListCtrl::~KXMMapListCtrl() {
    ForgetFocusFrame(this);
    SaveColumns();
    delete itemMenu_;
    delete columnMenu_;
}

void KXMMapListCtrl::SetShownMaps(std::vector<unsigned>* shown) {
    // Other maps: nothing stays selected or focused.
    if (GetItemCount() > 0)
        SetItemState(-1, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    shown_ = shown;
    // names_ caches first-column texts for the old rows, so it is cleared before the new maps are
    // sorted and counted.
    names_.Forget();
    Sort();
    SetItemCount(shown_ ? static_cast<long>(shown_->size()) : 0);
}

void KXMMapListCtrl::SortByColumn(int column) {
    // Clicking the sorted column again flips the direction, while a different column starts
    // unreversed. For example: column 2 unreversed, click 2 gives reversed, click 2 again gives
    // unreversed, click 3 gives unreversed.
    sortReverse_ = column == sortColumn_ && !sortReverse_;
    sortColumn_ = column;
    Sort();
    SetItemCount(shown_ ? static_cast<long>(shown_->size()) : 0);
    Refresh(true);
}

wxString KXMMapListCtrl::GetColumnName(int column) const {
    const auto it = columnNames_.find(column);
    return it == columnNames_.end() ? wxString() : it->second;
}

void KXMMapListCtrl::RebuildColumns() {
    names_.Forget();
    DeleteAllColumns();
    columnNames_.clear();
    int n = 0;
    for (const auto& column : kMapListColumns) {
        if (!ReadConfigBool(column.shownKey, column.shownByDefault))
            continue;
        // columnNames_ maps a column's position among the shown columns to its name; positions
        // shift when columns are hidden.
        columnNames_[n] = column.name;
        // A stored width wins; without one the column fits its texts in the list's font
        // (the rows' image sits in the first column).
        const int fitted =
            DefaultListColumnWidth(this, manage::MapColumnSample(column.name), column.defaultWidth, n == 0);
        InsertColumn(n, column.name, wxLIST_FORMAT_LEFT, ReadConfigInt(column.widthKey, fitted));
        // Column 0 is the first shown column; its width at creation becomes the width
        // FitNameColumn keeps.
        if (n == 0)
            nameWidth_ = GetColumnWidth(0);
        ++n;
    }
    FitNameColumn();
    const int stored = ReadConfigInt(manage::kMapListSortKey, 0);
    // The sort column is stored as a position, so a stored position beyond the shown columns falls
    // back to 0; for example, stored 5 with 3 columns shown sorts by column 0.
    sortColumn_ = stored < n ? stored : 0;
    sortReverse_ = ReadConfigBool(manage::kMapListSortReverseKey, false);
    if (shown_) {
        Sort();
        SetItemCount(static_cast<long>(shown_->size()));
    }
    Refresh(true);
}

const MapEntry* KXMMapListCtrl::RowEntry(long row) const {
    // A row reaches its map in two steps: row to shown_ index, then index to entries_ element. For
    // example, shown_ {4, 0} makes row 1 entries_[0]. A null list or any out-of-range value gives
    // null.
    if (!entries_ || !shown_ || row < 0 || static_cast<size_t>(row) >= shown_->size())
        return nullptr;
    const unsigned p = (*shown_)[static_cast<size_t>(row)];
    return p < entries_->size() ? &(*entries_)[p] : nullptr;
}

wxString KXMMapListCtrl::RowName(long row) const {
    const MapEntry* entry = RowEntry(row);
    return entry ? wxString::FromUTF8(entry->fileName) : wxString();
}

std::vector<long> KXMMapListCtrl::SelectedRows() const {
    std::vector<long> rows;
    for (long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(row);
    return rows;
}

wxString KXMMapListCtrl::OnGetItemText(long item, long column) const {
    const MapEntry* entry = RowEntry(item);
    if (!entry)
        return wxString();
    const wxString name = GetColumnName(static_cast<int>(column));
    // Texts are chosen by column name, so hiding or reordering columns needs no change here; an
    // unknown name or a missing row gives an empty text.
    if (name == "Filename")
        return column == 0 ? ShownName(item) : RowName(item);
    if (name == "Path")
        return wxString::FromUTF8(entry->folder);
    if (name == "Vehicle")
        return wxString::FromUTF8(entry->vehicle);
    if (name == "Vendor")
        return wxString::FromUTF8(entry->vendor);
    if (name == "Date")
        return wxString::FromUTF8(entry->dateText);
    if (name == "Revision")
        return wxString(manage::MapRevisionText(entry->revision));
    // Sizes use 1024-based units with one decimal, so 1536 bytes shows as 1.5 KB; a size of 0
    // shows "N/A".
    if (name == "Size")
        return wxFileName::GetHumanReadableSize(wxULongLong(static_cast<unsigned long long>(entry->size)), "N/A", 1,
                                                wxSIZE_CONV_TRADITIONAL);
    return wxString();
}

int KXMMapListCtrl::OnGetItemImage(long item) const {
    const MapEntry* entry = RowEntry(item);
    // Image 1 of the list's small image list for a .ptp file, image 0 for anything else, a missing
    // row included.
    return entry && GetFileExtension(entry->fileName) == ".ptp" ? 1 : 0;
}

void KXMMapListCtrl::Sort() {
    if (!shown_ || !entries_)
        return;
    // The selection stays on the same maps, not on the same row numbers.
    const auto entry = [this](long row) -> long {
        return static_cast<size_t>(row) < shown_->size() ? static_cast<long>((*shown_)[static_cast<size_t>(row)]) : -1;
    };
    // Selection and focus are noted by entries_ index before sorting and mapped back to rows
    // afterwards, only for rows below both the list's current count and shown_'s size.
    const std::vector<bool> selected = SelectedEntryMarks(this, entries_->size(), entry);
    const long focused = FocusedEntry(this, entry);
    manage::SortShownMaps(*shown_, *entries_, GetColumnName(sortColumn_).utf8_string(), sortReverse_);
    SelectRowsOfEntries(this, selected, std::min<long>(GetItemCount(), static_cast<long>(shown_->size())), entry,
                        focused);
}

void KXMMapListCtrl::SaveColumns() {
    // Widths are stored by column name. Column 0 stores nameWidth_ when it is set, not its current
    // width, which FitNameColumn may have stretched to fill the list.
    for (int i = 0; i < GetColumnCount(); ++i) {
        const wxString name = GetColumnName(i);
        for (const auto& column : kMapListColumns)
            if (name == column.name)
                WriteConfigInt(column.widthKey, i == 0 && nameWidth_ > 0 ? nameWidth_ : GetColumnWidth(i));
    }
    WriteConfigInt(manage::kMapListSortKey, sortColumn_);
    WriteConfigBool(manage::kMapListSortReverseKey, sortReverse_);
}

void KXMMapListCtrl::OnColumnRightClick(wxListEvent&) { PopupMenu(columnMenu_); }

void KXMMapListCtrl::OnItemRightClick(wxListEvent&) {
    // The item menu opens only over a selection, since its command acts on the first selected row.
    if (GetSelectedItemCount() > 0)
        PopupMenu(itemMenu_);
}

void KXMMapListCtrl::OnMenuCommand(wxCommandEvent& event) { RunMenuCommand(event.GetId()); }

void KXMMapListCtrl::RunMenuCommand(int id) {
    if (id == ID_MAP_LIST_OPEN_LOCATION) {
        const long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        if (const MapEntry* entry = RowEntry(row))
            ShowFileInExplorer(entry->folder.c_str(), entry->fileName.c_str());
        return;
    }
    if (id == ID_MAP_LIST_RESET_COLUMNS) {
        // Deleting the entries lets every column's shown flag and width, and the sort, fall back
        // to their defaults, which the check marks then show.
        for (const auto& column : kMapListColumns) {
            DeleteConfigEntry(column.shownKey);
            DeleteConfigEntry(column.widthKey);
        }
        DeleteConfigEntry(manage::kMapListSortKey);
        DeleteConfigEntry(manage::kMapListSortReverseKey);
        for (size_t i = 0; i < kMapListColumns.size(); ++i)
            columnItems_[i]->Check(ReadConfigBool(kMapListColumns[i].shownKey, kMapListColumns[i].shownByDefault));
    } else {
        // Any other id comes from a column check item whose mark the menu has already toggled; all
        // marks are written back so the rebuild reads them.
        for (size_t i = 0; i < kMapListColumns.size(); ++i)
            WriteConfigBool(kMapListColumns[i].shownKey, columnItems_[i]->IsChecked());
    }
    RebuildColumns();
}

void KXMMapListCtrl::OnSize(wxSizeEvent& event) {
    event.Skip();
    FitNameColumn();
}

// The name column keeps its own width (the user's, else its default) and takes what
// the list has to spare beyond it; it never gives way below it, where names would be
// cut short to let the other columns in.
void KXMMapListCtrl::FitNameColumn() {
    ::FitNameColumn(this, nameWidth_, nameWidth_);
    // The list asks its section for no more than the other columns and a dozen
    // characters of name: a name column wider than the room the window gives scrolls
    // rather than widening the window.
    int others = 0;
    for (int i = 1; i < GetColumnCount(); ++i)
        others += GetColumnWidth(i);
    // Besides the other columns and 12 characters, the first column needs its 8-pixel margin, a
    // 16-pixel image, a 5-pixel gap and a vertical scroll bar. For example, others 300, char width
    // 7 and a 15-pixel bar give 300 + 84 + 29 + 15 = 428.
    const int least = others + 12 * GetCharWidth() + 8 + 16 + 5 + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
    if (GetMinSize().x != least)
        SetMinSize(wxSize(least, -1));
}

std::string_view KXMMapListCtrl::RowFileName(long row) const {
    const MapEntry* entry = RowEntry(row);
    return entry ? std::string_view(entry->fileName) : std::string_view();
}

wxString KXMMapListCtrl::ShownName(long row) const {
    const MapEntry* entry = RowEntry(row);
    if (!entry)
        return wxString();
    // The first column's text comes from names_, which is given the entry index, file name, row
    // count and a lookup of other rows' file names.
    return names_.Shown(this, (*shown_)[static_cast<size_t>(row)], entry->fileName, RowName(row),
                        static_cast<long>(shown_->size()), [this](long other) { return RowFileName(other); });
}

void KXMMapListCtrl::OnChar(wxKeyEvent& event) {
    const int key = event.GetUnicodeKey();
    // Tab, Enter, Delete and the shortcuts go on; so does a space.
    if (key == WXK_NONE || key <= ' ' || key == WXK_DELETE || event.HasModifiers()) {
        event.Skip();
        return;
    }
    const long count = GetItemCount();
    const long current = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    // The search starts from the focused row and returns -1 when no file name matches; the
    // selection then stays as it was, and the key is consumed either way.
    const long row = manage::NextRowStartingWith(count, current, static_cast<char32_t>(key),
                                                 [this](long r) { return RowFileName(r); });
    if (row < 0)
        return;
    // As the toolkit's own search does: that map alone, current and in view.
    if (GetSelectedItemCount() > 0)
        SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    EnsureVisible(row);
}

void KXMMapListCtrl::OnColumnEndDrag(wxListEvent& event) {
    // The width is final only after the toolkit has applied the drag.
    const int dragged = event.GetColumn();
    CallAfter([this, dragged] {
        if (dragged == 0)
            nameWidth_ = GetColumnWidth(0);
        SaveColumns();
        FitNameColumn();
        Refresh(true);
    });
    // Not skipped: the map list keeps its own widths.
    (void)event;
}
