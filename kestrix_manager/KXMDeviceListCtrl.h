#pragma once
// The device file list of the Manage page: a report list whose rows are entry indices
// of the page's listing, their texts made only when the toolkit shows them, so a listing
// of thousands of files goes on the screen at once and sorting reorders the indices, not
// the control's items. Without a device it shows one placeholder row.
#include "kestrix_manager/manage/DeviceFileList.h"

#include <wx/listctrl.h>

#include <functional>
#include <memory>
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
    // Marks, by entry index (entryCount of them), the entries of the selected rows.
    std::vector<bool> SelectedEntries(size_t entryCount) const;
    // Shows one row with this text (possibly empty) and the not-connected emblem.
    void ShowPlaceholder(const wxString& text);
    bool IsPlaceholder() const { return placeholder_; }
    // Shows the same rows in this order of the listing's entries (a sort) and redraws
    // them; the selection and the focus stay on the same entries, not on the same row
    // numbers.
    void ReorderRows(const std::vector<uint32_t>& order);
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

    std::shared_ptr<const DeviceListing> listing_;
    std::vector<uint32_t> rows_;
    bool placeholder_ = false;
    wxString placeholderText_;
};
