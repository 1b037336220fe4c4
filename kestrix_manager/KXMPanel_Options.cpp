#include "kestrix_manager/KXMPanel_Options.h"

#include "kestrix_manager/KXMToolImages.h"
#include "kestrix_manager/KXMXPMBitmap.h"

KXMPanel_Options::KXMPanel_Options(wxWindow* parent, KXConnection* connection)
    : KXMPanel(parent, connection, "Options", wxString("Options") + "    Ctrl+" + "O",
               KXMXPMBitmap(OptionsToolImage(), wxColour("#FF00FF")), 0) {}

KXMPanel_Options::~KXMPanel_Options() = default;
