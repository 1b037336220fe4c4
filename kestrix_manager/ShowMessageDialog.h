#pragma once
// Every message box the program shows: the toolkit's own message dialog, not GTK's.
// GTK's box runs a loop of its own that nothing but an answer ends, so a program that
// closes meanwhile could neither end it nor go while it is open (KXMSessionEnd).
#include <wx/string.h>

class wxWindow;

// A modal message box; the id of the button that closed it (wxID_OK, wxID_CANCEL,
// wxID_YES, wxID_NO), wxID_CANCEL when the program is closing. GUI thread.
int ShowMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style);

// The message as the box shows it: its lines broken so that the box fits the work area
// of the parent's display.
wxString FittedMessageText(wxWindow* parent, const wxString& message);
