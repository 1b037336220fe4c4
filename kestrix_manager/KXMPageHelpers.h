#pragma once
// The Manage page's helpers that need the toolkit: its message boxes (through the
// page's prompts), the ASCII form of a toolkit string, the removal of one setting, and
// the column widths and kept selection of its report lists.
// The text helpers without the toolkit are in manage/PageHelpers.h.
#include "kestrix_manager/manage/ColumnSample.h"
#include "kestrix_manager/manage/NameCut.h"

#include <wx/string.h>

class wxListCtrl;

#include <functional>
#include <string>
#include <vector>

class wxWindow;

// Raises parent, then shows the box (UTF-8 texts); the id of the button that closed it:
// 5100 OK, 5101 Cancel, 5103 Yes, 5104 No.
int ShowMessageBox(wxWindow* parent, const std::string& message, const std::string& caption, long style);
int ShowErrorMessageBox(wxWindow* parent, const std::string& message, const std::string& caption);
int ShowWarningMessageBox(wxWindow* parent, const std::string& message, const std::string& caption);
int ShowYesNoMessageBox(wxWindow* parent, const std::string& message, const std::string& caption);
int ShowYesNoCancelMessageBox(wxWindow* parent, const std::string& message, const std::string& caption);

// Every character below 0x80 as its byte, every other one '_'; ends before a NUL.
std::string ToAsciiString(const wxString& text);

// Deletes the setting (and its group when that is left empty); true when it existed.
bool DeleteConfigEntry(const std::string& key);

// The width of a column of the page's lists where the user has stored none: its sample
// whole in the list's own font, with the list's cell margins (and, in the first column,
// its 16-pixel image); never narrower than the width the column was made with.
int DefaultListColumnWidth(wxWindow* list, const ColumnSample& sample, int designWidth, bool withImage);

// Sets a report list's first column to NameColumnWidth of its room beside the others,
// room kept for a vertical scroll bar so that a long list needs no horizontal one.
void FitNameColumn(wxListCtrl* list, int ownWidth, int leastWidth);

// A row's entry index in a report list that shows entries in an order of its own, or -1
// (no such row, or a row without an entry).
using RowEntryIndex = std::function<long(long row)>;
// Marks, by entry index (entryCount of them), the entries of the list's selected rows,
// so that the selection can go back on the same entries once the rows are reordered.
std::vector<bool> SelectedEntryMarks(const wxListCtrl* list, size_t entryCount, const RowEntryIndex& rowToEntry);
// The entry of the list's focused row, or -1.
long FocusedEntry(const wxListCtrl* list, const RowEntryIndex& rowToEntry);
// Clears a selection left, then selects those of the first rowCount rows whose entries
// are marked and, with a focused entry (not -1), focuses its row.
void SelectRowsOfEntries(wxListCtrl* list, const std::vector<bool>& marks, long rowCount,
                         const RowEntryIndex& rowToEntry, long focusedEntry = -1);
// Scrolls the list so that its focused row, else its first selected row, is in view
// (after a sort has moved the rows); nothing when neither exists.
void ShowFocusedRow(wxListCtrl* list);

// From now on, whenever the list's rows get another height (a pane opens beside it, the
// window is resized), its focused row, else its first selected one, is scrolled back
// into view once the list has taken its new size.
void KeepFocusedRowInView(wxListCtrl* list);

// While the list holds the keyboard, a frame in the selection colour runs inside the
// edge of its rows, so the list the keyboard is in shows it (the toolkit's own box
// round the current row looks the same with and without the keyboard). The list
// calls ForgetFocusFrame from its destructor.
void ShowFocusFrame(wxListCtrl* list);
void ForgetFocusFrame(wxListCtrl* list);
// The same frame for a window that takes the keyboard and draws no mark of its own
// (a document view).
void ShowFocusFrame(wxWindow* window);
void ForgetFocusFrame(wxWindow* window);

// The window of a report list that holds its rows, where the pointer's motion over them
// arrives: the generic list's own child, else the list itself.
wxWindow* ListRowsWindow(wxListCtrl* list);
// The width the first column of the page's lists leaves its text beside the row's image.
int FirstColumnTextRoom(const wxListCtrl* list);
// The text whole when it fits `room` pixels in the window's font, else its beginning and
// its end around an ellipsis, as much of both as fits: names that differ only at their
// end (a number, an extension) stay told apart. With `apart` (what the list's other
// names share with this one) the cut is placed where the name reads unlike every other;
// where no such cut fits the room, the start and the part where the name leaves the names
// most like it are shown, with an ellipsis between and after.
wxString MiddleEllipsized(const wxWindow* measure, const wxString& text, int room,
                          const manage::NameNeighbours* apart = nullptr);
// While the pointer is over a row whose first column cuts its name (wholeName gives it),
// the rows show that name whole as their tooltip; elsewhere the list's own tip.
void TipCutNames(wxListCtrl* list, std::function<wxString(long row)> wholeName);
