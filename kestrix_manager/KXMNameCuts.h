#pragma once
// The first column's texts of a list of file names: a name whole where it fits, else cut
// where it reads unlike every other name listed (MiddleEllipsized). Each name is measured
// and cut once for a column width and kept, so drawing a row, or a key that walks the
// rows, measures no text again.
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

class wxListCtrl;

class KXMNameCuts {
public:
    // The text of the row that shows `entry`, named `name` (UTF-8) and shown as `whole`,
    // among `rowCount` rows named by `nameOf`.
    wxString Shown(const wxListCtrl* list, uint32_t entry, std::string_view name, const wxString& whole,
                   long rowCount, const std::function<std::string_view(long row)>& nameOf) const;
    // The names listed changed.
    void Forget() const { cuts_.clear(); }

private:
    mutable std::unordered_map<uint32_t, wxString> cuts_;
    mutable int room_ = -1;
};
