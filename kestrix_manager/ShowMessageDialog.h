#pragma once
// Every message box the program shows: the toolkit's own message dialog, not GTK's.
// GTK's box runs a loop of its own that nothing but an answer ends, so a program that
// closes meanwhile could neither end it nor go while it is open (KXMSessionEnd).
#include <wx/string.h>

class wxWindow;

// A modal message box; the id of the button that closed it (wxID_OK, wxID_CANCEL,
// wxID_YES, wxID_NO), wxID_CANCEL when the program is closing. Escape and the title
// bar's close button answer Cancel, or No where there is no Cancel (OK on a box with OK
// alone). A message of any length shows whole: a word wider than the box breaks inside
// itself, and lines taller than the work area scroll. GUI thread.
int ShowMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style);

// The width to which a box breaks the lines of its message: the box adds its icon and
// margins, and keeps a quarter of the display's work area free (a line of a thousand
// pixels lost its end on a 1,024 pixel screen).
int FittedMessageWidth(wxWindow* parent);
