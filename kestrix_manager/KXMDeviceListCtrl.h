#pragma once
// The device file list of the Manage page: a report list whose rows are served from the
// page's rows on demand, so a listing of thousands of files goes on the screen at once
// and sorting reorders the rows, not the control's items. Without a device it shows one
// placeholder row.
#include "kestrix_manager/manage/DeviceFileList.h"

#include <wx/listctrl.h>

#include <vector>

class KXMDeviceListCtrl : public wxListCtrl {
public:
    KXMDeviceListCtrl(wxWindow* parent, wxWindowID id);

    // Shows these rows.
    void SetRows(std::vector<DeviceRow> rows);
    // Shows one row with this text (possibly empty) and the not-connected emblem.
    void ShowPlaceholder(const wxString& text);
    bool IsPlaceholder() const { return placeholder_; }
    const std::vector<DeviceRow>& Rows() const { return rows_; }
    // Reorders the rows in place (sorting) and redraws them.
    template <class Reorder>
    void ReorderRows(Reorder reorder) {
        if (placeholder_)
            return;
        reorder(rows_);
        RefreshItems(0, static_cast<long>(rows_.size()) - 1);
    }
    // The entry index the row shows, or -1 (the placeholder, or no such row).
    long EntryIndex(long row) const;

protected:
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemImage(long item) const override;

private:
    std::vector<DeviceRow> rows_;
    bool placeholder_ = false;
    wxString placeholderText_;
};
