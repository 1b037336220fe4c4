#include "kestrix_manager/KXMPageHelpers.h"

#include "kestrix_manager/KXMConfig.h"
#include "kestrix_manager/KXMPagePrompts.h"

#include <wx/defs.h>
#include <wx/dcclient.h>
#include <wx/listctrl.h>
#include <wx/settings.h>
#include <wx/window.h>

#include <algorithm>
#include <memory>
#include <optional>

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

namespace {

// The report list leaves 8 pixels around a cell's text, and an image and 5 pixels more
// before the text of the first column.
constexpr int kTextMargin = 8;
constexpr int kImageMargin = 16 + 5;

} // namespace

int DefaultListColumnWidth(wxWindow* list, const ColumnSample& sample, int designWidth, bool withImage) {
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

void ShowFocusedRow(wxListCtrl* list) {
    long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (row < 0)
        row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row >= 0 && row < list->GetItemCount())
        list->EnsureVisible(row);
}

namespace {

// Handles the rows window's events first: its paint runs the list's own drawing, then
// adds the frame while the rows hold the keyboard.
class FocusFrame : public wxEvtHandler {
public:
    FocusFrame(wxWindow* list, wxWindow* rows) : list_(list), rows_(rows) {
        Bind(wxEVT_PAINT, &FocusFrame::OnPaint, this);
        Bind(wxEVT_SET_FOCUS, &FocusFrame::OnFocus, this);
        Bind(wxEVT_KILL_FOCUS, &FocusFrame::OnFocus, this);
    }

private:
    void OnPaint(wxPaintEvent& event) {
        wxEvtHandler* list = GetNextHandler();
        if (list)
            list->ProcessEventLocally(event);
        // The toolkit names either the list or its rows as the keyboard's window.
        const wxWindow* focus = wxWindow::FindFocus();
        if (focus != rows_ && focus != list_)
            return;
        wxPaintDC dc(rows_);
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT), kWidth));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        const wxSize size = rows_->GetClientSize();
        dc.DrawRectangle(kWidth / 2, kWidth / 2, size.x - kWidth + 1, size.y - kWidth + 1);
    }
    void OnFocus(wxFocusEvent& event) {
        event.Skip();
        rows_->Refresh();
    }

    static constexpr int kWidth = 2;
    wxWindow* list_;
    wxWindow* rows_;
};

} // namespace

void ShowFocusFrame(wxListCtrl* list) {
    wxWindow* rows = ListRowsWindow(list);
    rows->PushEventHandler(new FocusFrame(list, rows));
    if (rows != list) {
        auto redraw = [rows](wxFocusEvent& event) {
            event.Skip();
            rows->Refresh();
        };
        list->Bind(wxEVT_SET_FOCUS, redraw);
        list->Bind(wxEVT_KILL_FOCUS, redraw);
    }
}

void ForgetFocusFrame(wxListCtrl* list) { ForgetFocusFrame(ListRowsWindow(list)); }

void ShowFocusFrame(wxWindow* window) { window->PushEventHandler(new FocusFrame(window, window)); }

void ForgetFocusFrame(wxWindow* window) {
    if (dynamic_cast<FocusFrame*>(window->GetEventHandler()))
        delete window->PopEventHandler();
}

void KeepFocusedRowInView(wxListCtrl* list) {
    wxWindow* rows = ListRowsWindow(list);
    auto height = std::make_shared<int>(rows->GetClientSize().y);
    rows->Bind(wxEVT_SIZE, [list, rows, height](wxSizeEvent& event) {
        event.Skip();
        const int now = rows->GetClientSize().y;
        if (now == *height)
            return;
        *height = now;
        // The list counts the rows it shows only once it has laid itself out anew.
        list->CallAfter([list] { ShowFocusedRow(list); });
    });
}

wxWindow* ListRowsWindow(wxListCtrl* list) {
    // The generic report list draws its rows in a child window of its own, which takes
    // the keyboard; its header's window does not.
    for (wxWindow* child : list->GetChildren())
        if (child->AcceptsFocus())
            return child;
    return list;
}

int FirstColumnTextRoom(const wxListCtrl* list) {
    return list->GetColumnCount() > 0 ? list->GetColumnWidth(0) - kTextMargin - kImageMargin : 0;
}

namespace {

// No cut of the room keeps enough of the start or the end to tell the name apart: the
// start, then the part from where the name leaves the names most like it (`differs`), as
// much of both as fits, so what tells it apart is what the column shows.
wxString DifferingPartShown(const wxWindow* measure, const wxString& text, int room, size_t differs) {
    const wxString ellipsis = wxString::FromUTF8("\xE2\x80\xA6");
    const size_t length = text.length();
    if (length < 2)
        return text;
    differs = std::min(differs, length - 1);
    auto shown = [&](size_t keep) {
        const size_t head = std::min(keep - keep / 2, differs);
        const size_t part = keep - head;
        // A few characters before the difference, to read where it is.
        size_t from = std::max(head, differs > part / 3 ? differs - part / 3 : 0);
        const size_t to = std::min(length, from + part);
        from = std::max(head, std::min(from, to > part ? to - part : 0));
        return text.Left(head) + (from > head ? ellipsis : wxString()) + text.Mid(from, to - from) +
               (to < length ? ellipsis : wxString());
    };
    size_t low = 1;
    size_t high = length - 1;
    while (low < high) {
        const size_t keep = (low + high + 1) / 2;
        if (measure->GetTextExtent(shown(keep)).x <= room)
            low = keep;
        else
            high = keep - 1;
    }
    return shown(low);
}

} // namespace

wxString MiddleEllipsized(const wxWindow* measure, const wxString& text, int room, const manage::NameNeighbours* apart) {
    if (measure->GetTextExtent(text).x <= room)
        return text;
    const wxString ellipsis = wxString::FromUTF8("\xE2\x80\xA6");
    // The most characters that fit, half from each end (the end keeps the extension), or
    // placed where the name reads unlike the others.
    auto head = [&](size_t keep) -> std::optional<size_t> {
        if (!apart)
            return keep - keep / 2;
        return apart->distinctHead(keep);
    };
    auto cut = [&](size_t keep, size_t from) { return text.Left(from) + ellipsis + text.Right(keep - from); };
    auto fits = [&](size_t keep) {
        const std::optional<size_t> from = head(keep);
        return from && measure->GetTextExtent(cut(keep, *from)).x <= room;
    };
    // Cuts that read apart only begin at some length, and every longer one has one.
    size_t low = 0;
    while (low < text.length() && !head(low))
        ++low;
    if (low == text.length() || !fits(low)) {
        if (!apart)
            return cut(low, *head(low));
        return DifferingPartShown(measure, text, room, apart->longestSharedStart());
    }
    size_t high = text.length() - 1;
    while (low < high) {
        const size_t keep = (low + high + 1) / 2;
        if (fits(keep))
            low = keep;
        else
            high = keep - 1;
    }
    return cut(low, *head(low));
}

void TipCutNames(wxListCtrl* list, std::function<wxString(long row)> wholeName) {
    wxWindow* rows = ListRowsWindow(list);
    // A tip the rows window holds already (the list's, where the list hands it on).
    const wxString ownTip = rows == list ? wxString() : rows->GetToolTipText();
    auto tip = [list, rows, ownTip, wholeName](const wxPoint& at) {
        wxString name;
        int flags = 0;
        // A list takes the point in the coordinates of the window that holds its rows.
        const long row = list->HitTest(at, flags);
        if (row >= 0 && list->GetColumnCount() > 0) {
            const wxString text = wholeName(row);
            if (list->GetTextExtent(text).x > FirstColumnTextRoom(list))
                name = text;
        }
        const wxString wanted = name.empty() ? ownTip : name;
        if (wanted == rows->GetToolTipText())
            return;
        // Without a tip of its own the rows window shows the list's.
        if (wanted.empty())
            rows->UnsetToolTip();
        else
            rows->SetToolTip(wanted);
    };
    rows->Bind(wxEVT_MOTION, [tip](wxMouseEvent& event) {
        event.Skip();
        tip(event.GetPosition());
    });
    rows->Bind(wxEVT_LEAVE_WINDOW, [tip](wxMouseEvent& event) {
        event.Skip();
        tip(wxPoint(-1, -1));
    });
}
