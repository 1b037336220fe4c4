#pragma once
// The start-up warning while an alternate update location is in use: the user may
// switch back to the default location (the address itself is kept).
class wxWindow;

void WarnAboutAlternateUpdateUrl(wxWindow* parent);
