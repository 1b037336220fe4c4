#pragma once
// GTK hides the mark of the control that holds the keyboard until a key is pressed in
// a window (a dialog takes that state from the window it stands over), so a box could
// open with the keyboard on a button, Enter pressing it, and nothing showing which.
// The program's boxes and dialogs show the mark from the moment they appear.
class wxTopLevelWindow;
class wxWindow;

// From each showing of `window` on, `first` (when given) holds the keyboard, and the
// mark of the focused control shows at once.
void ShowFocusFromStart(wxTopLevelWindow* window, wxWindow* first = nullptr);
