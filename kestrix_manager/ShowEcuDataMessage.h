#pragma once
// The device's ECU data messages as modal boxes captioned "ECU Data": the text the
// device UI-message table holds for the key ("An Unexpected Error Has Occurred." for an
// unknown one), OK alone for the two failure keys, OK and Cancel for every other.
// GUI thread; device tasks reach it through KXMTaskWindow.
#include <string>

class wxWindow;

// The toolkit's id of the button pressed (wxID_OK, wxID_CANCEL).
int ShowEcuDataMessage(wxWindow* parent, const std::string& key);
