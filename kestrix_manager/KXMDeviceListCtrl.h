#pragma once
// The device file list of the Manage page: a report list whose rows are served from the
// page's rows on demand, so a listing of thousands of files goes on the screen at once
// and sorting reorders the rows, not the control's items. Without a device it shows one
// placeholder row.
#include "kestrix_manager/manage/DeviceFileList.h"

#include <wx/listctrl.h>

#include <functional>
#include <vector>

class KXMDeviceListCtrl : public wxListCtrl {
public:
    KXMDeviceListCtrl(wxWindow* parent, wxWindowID id);

    // Shows these rows; the rows of the entries marked in `selected` (by entry index)
    // come out selected, every other row not.
    void SetRows(std::vector<DeviceRow> rows, const std::vector<bool>& selected = {});
    // Marks, by entry index (entryCount of them), the entries of the selected rows.
    std::vector<bool> SelectedEntries(size_t entryCount) const;
    // Shows one row with this text (possibly empty) and the not-connected emblem.
    void ShowPlaceholder(const wxString& text);
    bool IsPlaceholder() const { return placeholder_; }
    const std::vector<DeviceRow>& Rows() const { return rows_; }
    // Reorders the rows in place (sorting) and redraws them; the selection and the
    // focus stay on the same entries, not on the same row numbers.
    template <class Reorder>
    void ReorderRows(Reorder reorder) {
        if (placeholder_)
            return;
        const SelectionMarks marks = TakeSelection();
        reorder(rows_);
        RestoreSelection(marks);
        RefreshItems(0, static_cast<long>(rows_.size()) - 1);
    }
    // The entry index the row shows, or -1 (the placeholder, or no such row).
    long EntryIndex(long row) const;

protected:
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemImage(long item) const override;

private:
    // The selected entries and the focused one (-1: none) of the rows shown.
    struct SelectionMarks {
        std::vector<bool> selected;
        long focused = -1;
    };
    SelectionMarks TakeSelection() const;
    // Clears a selection left, then selects and focuses the rows of the marked entries.
    void RestoreSelection(const SelectionMarks& marks);
    size_t EntryBound() const;
    // EntryIndex as a function, for the page helpers that keep a selection on its entries.
    std::function<long(long)> RowEntries() const;
    // The Filename column takes the width the others leave, never less than its own
    // (the stored or default width, or the one the user dragged it to).
    void FitNameColumn();
    void OnSize(wxSizeEvent& event);
    // Once a drag has set its width: stores the three widths, the name column's own.
    void OnColumnEndDrag(wxListEvent& event);
    void SaveColumns();
    int nameWidth_ = -1;

    std::vector<DeviceRow> rows_;
    bool placeholder_ = false;
    wxString placeholderText_;
};
