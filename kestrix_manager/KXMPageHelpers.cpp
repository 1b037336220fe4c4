#include "kestrix_manager/KXMPageHelpers.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMPagePrompts.h"

#include <wx/defs.h>
#include <wx/listctrl.h>
#include <wx/settings.h>
#include <wx/window.h>

#include <algorithm>

int ShowMessageBox(wxWindow* parent, const std::string& message, const std::string& caption, long style) {
    if (parent)
        parent->Raise();
    return PagePrompts().Message(parent, wxString::FromUTF8(message), wxString::FromUTF8(caption), style);
}

int ShowErrorMessageBox(wxWindow* parent, const std::string& message, const std::string& caption) {
    return ShowMessageBox(parent, message, caption, wxICON_ERROR | wxOK);
}

int ShowWarningMessageBox(wxWindow* parent, const std::string& message, const std::string& caption) {
    return ShowMessageBox(parent, message, caption, wxICON_WARNING | wxOK);
}

int ShowYesNoMessageBox(wxWindow* parent, const std::string& message, const std::string& caption) {
    return ShowMessageBox(parent, message, caption, wxICON_QUESTION | wxYES | wxNO);
}

int ShowYesNoCancelMessageBox(wxWindow* parent, const std::string& message, const std::string& caption) {
    return ShowMessageBox(parent, message, caption, wxICON_QUESTION | wxYES | wxNO | wxCANCEL);
}

std::string ToAsciiString(const wxString& text) {
    std::string out;
    out.reserve(text.length());
    for (wxUniChar c : text) {
        const auto v = c.GetValue();
        if (v == 0)
            break;
        out += v < 0x80 ? static_cast<char>(v) : '_';
    }
    return out;
}

bool DeleteConfigEntry(const std::string& key) {
    return ConfigDeleteEntry(key.c_str());
}

int DefaultListColumnWidth(wxWindow* list, const ColumnSample& sample, int designWidth, bool withImage) {
    // The report list leaves 8 pixels around a cell's text, and an image and 5 pixels
    // more before the text of the first column.
    constexpr int kTextMargin = 8;
    constexpr int kImageMargin = 16 + 5;
    int text = sample.characters * list->GetCharWidth();
    for (const auto& t : sample.texts)
        text = std::max(text, list->GetTextExtent(wxString::FromUTF8(t)).x);
    return std::max(designWidth, text + kTextMargin + (withImage ? kImageMargin : 0));
}

void FitNameColumn(wxListCtrl* list, int ownWidth, int leastWidth) {
    const int count = list->GetColumnCount();
    if (count < 2 || ownWidth < 0)
        return;
    int others = 0;
    for (int i = 1; i < count; ++i)
        others += list->GetColumnWidth(i);
    const int room = list->GetClientSize().x - others - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list);
    const int width = NameColumnWidth(ownWidth, room, leastWidth);
    if (width != list->GetColumnWidth(0))
        list->SetColumnWidth(0, width);
}

std::vector<bool> SelectedEntryMarks(const wxListCtrl* list, size_t entryCount, const RowEntryIndex& rowToEntry) {
    std::vector<bool> marks(entryCount, false);
    if (list->GetSelectedItemCount() == 0)
        return marks;
    for (long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const long entry = rowToEntry(row);
        if (entry >= 0 && static_cast<size_t>(entry) < entryCount)
            marks[static_cast<size_t>(entry)] = true;
    }
    return marks;
}

long FocusedEntry(const wxListCtrl* list, const RowEntryIndex& rowToEntry) {
    const long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    return row < 0 ? -1 : rowToEntry(row);
}

void SelectRowsOfEntries(wxListCtrl* list, const std::vector<bool>& marks, long rowCount,
                         const RowEntryIndex& rowToEntry, long focusedEntry) {
    // As a whole, not row by row: the toolkit searches its selection store for each row.
    if (list->GetSelectedItemCount() > 0)
        list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    if (focusedEntry < 0 && std::find(marks.begin(), marks.end(), true) == marks.end())
        return;
    // In row order: each row goes to the end of the toolkit's sorted selection store.
    for (long row = 0; row < rowCount; ++row) {
        const long entry = rowToEntry(row);
        if (entry < 0)
            continue;
        if (static_cast<size_t>(entry) < marks.size() && marks[static_cast<size_t>(entry)])
            list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        if (entry == focusedEntry)
            list->SetItemState(row, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    }
}
