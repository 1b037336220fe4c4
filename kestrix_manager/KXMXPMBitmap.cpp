#include "kestrix_manager/KXMXPMBitmap.h"

KXMXPMBitmap::KXMXPMBitmap(const char* const* xpm, wxColour maskColour) : wxBitmap(xpm) {
    if (IsOk())
        SetMask(new wxMask(*this, maskColour));  // the bitmap owns the mask
}

KXMXPMBitmap::~KXMXPMBitmap() = default;
