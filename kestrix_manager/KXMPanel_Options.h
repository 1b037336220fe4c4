#pragma once
// The Options page: the program's version and the user preferences that the
// connect code, the Manage page and the firmware update read. Every change is
// written to the settings at once; activation reloads the controls.
#include "kestrix_manager/KXMPanel.h"

class KXConnection;

class KXMPanel_Options : public KXMPanel {
public:
    KXMPanel_Options(wxWindow* parent, KXConnection* connection);
    ~KXMPanel_Options() override;
};
