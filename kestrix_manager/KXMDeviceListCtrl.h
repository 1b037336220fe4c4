#pragma once
// The device file list of the Manage page: a report list whose rows are entry indices
// of the page's listing, their texts made only when the toolkit shows them, so a listing
// of thousands of files goes on the screen at once and sorting reorders the indices, not
// the control's items. Without a device it shows one placeholder row.
//
// The list keeps its selection itself, as ranges of rows (RowSelection), and draws it:
// the toolkit's own store of a virtual list's selection answers whether a row is
// selected by a search through every row it holds, so a selection of tens of thousands
// of rows kept there made every walk over the rows cost the square of their number. The
// user's clicks and keys reach the list before the toolkit's handling of them and act on
// the ranges; the toolkit keeps only the current row. Whoever asks what is selected asks
// the list (SelectedCount, SelectedEntries...), never the toolkit's selection state.
#include "kestrix_manager/KXMListRows.h"
#include "kestrix_manager/KXMNameCuts.h"
#include "kestrix_manager/manage/DeviceFileList.h"
#include "kestrix_manager/manage/RowSelection.h"

#include <wx/listctrl.h>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

struct DeviceListing;

class KXMDeviceListCtrl : public wxListCtrl {
public:
    KXMDeviceListCtrl(wxWindow* parent, wxWindowID id);
    ~KXMDeviceListCtrl() override;

    // Shows these rows (entry indices of the listing, which the list keeps); the rows of
    // the entries marked in `selected` (by entry index) come out selected, every other
    // row not.
    void SetRows(std::shared_ptr<const DeviceListing> listing, std::vector<uint32_t> rows,
                 const std::vector<bool>& selected = {});
    // Marks, by entry index (entryCount of them), the entries of the selected rows; with
    // `places`, the entries of another listing that places (by entry index of this one's
    // listing) gives for them (-1: none).
    std::vector<bool> SelectedEntries(size_t entryCount, const std::vector<int32_t>* places = nullptr) const;
    // The entry indices of the selected rows, in row order.
    std::vector<uint32_t> SelectedEntryIndices() const;

    // The selection, as the user sees it.
    long SelectedCount() const { return selection_.Count(); }
    long FirstSelectedRow() const { return selection_.First(); }
    bool IsRowSelected(long row) const { return selection_.Contains(row); }
    const manage::RowSelection& Selection() const { return selection_; }
    // The row the keyboard acts on, or -1.
    long CurrentRow() const;
    // Selects or deselects one row, selects one row alone or all of them, as a click with
    // Ctrl, a click or a Shift range would: the list is redrawn and tells its handlers (a
    // selection event of the row).
    void SetRowSelected(long row, bool selected);
    void SelectOnlyRow(long row);
    void SelectAllRows();
    // Shows one row with this text (possibly empty) and the not-connected emblem.
    void ShowPlaceholder(const wxString& text);
    bool IsPlaceholder() const { return placeholder_; }
    // Shows the same rows in this order of the listing's entries (a sort) and redraws
    // them; the selection and the focus stay on the same entries, not on the same row
    // numbers.
    void ReorderRows(const std::vector<uint32_t>& order);
    // The entry index the row shows, or -1 (the placeholder, or no such row).
    long EntryIndex(long row) const;
    // The name of the entry a row shows, as held (UTF-8), or "".
    std::string_view RowFileName(long row) const;
    // A row's name whole, as shown (made safe); the Filename column cuts it where it reads
    // unlike the other names when it is too long. The placeholder's text for its row.
    wxString RowName(long row) const;

protected:
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemImage(long item) const override;
    // Selected rows are drawn in the selection's colours.
    wxItemAttr* OnGetItemAttr(long item) const override;

private:
    size_t EntryBound() const;
    // The row that shows this entry, or -1.
    long RowOfEntry(long entry) const;
    // The selection on the rows of the marked entries; the anchor and the current row on
    // the rows of these entries (-1: none).
    void SelectEntries(const std::vector<bool>& marks, long anchorEntry, long currentEntry);

    // The user's gestures, before the toolkit's handling of them.
    void OnMouseDown(wxMouseEvent& event);
    void OnButtonUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    // A row the toolkit was told to select (SetItemState) joins the ranges instead.
    void OnToolkitSelection(wxListEvent& event);
    // The row a key moves the current row to, or -1 when the key does not move it.
    long KeyTarget(int key) const;
    // The next row after the current one, around the end, whose name starts with the
    // character; -1 when none does.
    long RowStartingWith(char32_t c) const;
    // A typed character: the row it finds becomes the selection. Taken whether or not one
    // is found: the toolkit's own search makes every row's text.
    void TypedCharacter(char32_t c);
    void OnChar(wxKeyEvent& event);
    // The current row becomes `row`, scrolled into view.
    void MoveCurrent(long row);
    // Redraws the rows and tells the list's handlers that the selection changed at `row`.
    void SelectionChanged(long row);

    manage::RowSelection selection_;
    long pendingSingle_ = -1;  // a click on a selected row: selected alone unless a drag starts
    long pressRow_ = -1;       // the row a held button was pressed on
    int dragMoves_ = 0;
    bool notifying_ = false;
    mutable wxItemAttr selectedAttr_;
    // The Filename column takes the width the others leave, never less than its own
    // (the stored or default width, or the one the user dragged it to).
    void FitNameColumn();
    void OnSize(wxSizeEvent& event);
    // Once a drag has set its width: stores the three widths, the name column's own.
    void OnColumnEndDrag(wxListEvent& event);
    void SaveColumns();
    int nameWidth_ = -1;

    std::shared_ptr<const DeviceListing> listing_;
    std::vector<uint32_t> rows_;
    bool placeholder_ = false;
    wxString placeholderText_;
    // The name column's texts.
    KXMNameCuts names_;
    std::unique_ptr<KXMListRows> drawn_;
};
