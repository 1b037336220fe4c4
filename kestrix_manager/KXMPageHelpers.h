#pragma once
// The Manage page's helpers that need the toolkit: its message boxes (through the
// page's prompts), the ASCII form of a toolkit string, and the removal of one setting.
// The text helpers without the toolkit are in manage/PageHelpers.h.
#include "kestrix_manager/manage/ColumnSample.h"

#include <wx/string.h>

class wxListCtrl;

#include <string>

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
