#pragma once
// The list of "Maps on my Computer": a virtual report list that shows, row by row, the
// map entries whose positions the page has put into its shown list, making each cell's
// text on demand. The user picks the visible columns in a menu on the headers; their
// visibility, widths and the sort are kept in the settings.
#include "kestrix_manager/KXMListRows.h"
#include "kestrix_manager/KXMNameCuts.h"
#include "kestrix_manager/manage/MapEntry.h"

#include <wx/listctrl.h>

#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

class wxMenu;
class wxMenuItem;

enum MapListMenuId {
    ID_MAP_LIST_RESET_COLUMNS = 6156,
    ID_MAP_LIST_OPEN_LOCATION = 6157,
};

class KXMMapListCtrl : public wxListCtrl {
public:
    KXMMapListCtrl(wxWindow* parent, const std::vector<MapEntry>* entries);
    ~KXMMapListCtrl() override;

    // The entries the shown positions point into (the page swaps its catalog in whole).
    void SetEntries(const std::vector<MapEntry>* entries) {
        entries_ = entries;
        names_.Forget();
    }
    // Sorts the shown positions by the current column and shows them, none selected.
    void SetShownMaps(std::vector<unsigned>* shown);
    // A header click: the same column again reverses, another sorts forward. Every sort
    // keeps the selection on its maps.
    void SortByColumn(int column);
    // The name of the column at this visible position, or "".
    wxString GetColumnName(int column) const;
    void RebuildColumns();
    int SortColumn() const { return sortColumn_; }
    bool SortReverse() const { return sortReverse_; }
    // The entry a row shows, or null.
    const MapEntry* RowEntry(long row) const;
    // A row's file name whole; the Filename column shows it cut in the middle when it
    // is too long for the column, where it reads unlike the other names listed.
    wxString RowName(long row) const;
    // Selected rows, in list order.
    std::vector<long> SelectedRows() const;
    // A menu command as the user's pick (tests reach the pop-up menus through it).
    void RunMenuCommand(int id);
    wxMenu* ColumnMenu() const { return columnMenu_; }

protected:
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemImage(long item) const override;

private:
    void Sort();
    void SaveColumns();
    void OnColumnRightClick(wxListEvent& event);
    void OnItemRightClick(wxListEvent& event);
    void OnMenuCommand(wxCommandEvent& event);
    void OnColumnEndDrag(wxListEvent& event);
    void OnSize(wxSizeEvent& event);
    void FitNameColumn();
    // A row's file name as held (UTF-8), or "".
    std::string_view RowFileName(long row) const;
    // The first column's text of a row (of a list whose rows have entries).
    wxString ShownName(long row) const;
    // A typed character selects the next map whose name starts with it, from the names
    // held: the toolkit's own search would make every row's text.
    void OnChar(wxKeyEvent& event);

    const std::vector<MapEntry>* entries_;
    int nameWidth_ = -1;  // the first column's own width, which the list fits to its room
    std::vector<unsigned>* shown_ = nullptr;
    int sortColumn_ = 0;
    bool sortReverse_ = false;
    std::map<int, wxString> columnNames_;
    wxMenu* itemMenu_ = nullptr;
    wxMenu* columnMenu_ = nullptr;
    std::vector<wxMenuItem*> columnItems_;
    // The first column's texts, by entry.
    KXMNameCuts names_;
    std::unique_ptr<KXMListRows> drawn_;

    wxDECLARE_EVENT_TABLE();
};
