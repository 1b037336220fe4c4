#pragma once
// The rows in view of the page's report lists, drawn by the list itself. The toolkit's
// own drawing measures every cell's text again at each paint through a text measure that
// makes a new text context for each call; here each text is laid out once and kept, so
// drawing a screenful of rows again costs the drawing alone.
#include <wx/string.h>

#include <functional>
#include <memory>

class wxListCtrl;

struct KXMListRowsSource {
    std::function<wxString(long row, long column)> text;
    std::function<int(long row)> image;      // in the list's small image list, or -1
    std::function<bool(long row)> selected;  // drawn in the selection's colours
};

// From now on the rows window of `list` draws its rows in view from `source`. The list
// keeps the returned object as long as it lives.
class KXMListRows {
public:
    KXMListRows(wxListCtrl* list, KXMListRowsSource source);
    ~KXMListRows();
    KXMListRows(const KXMListRows&) = delete;
    KXMListRows& operator=(const KXMListRows&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
