/*
 * Draws a rounded tile in the given colour with a bold white letter centred on it, over a magenta
 * ground that the mask then makes transparent.
 */
#include "kestrix_manager/StandInToolImage.h"

#include <wx/dcmemory.h>
#include <wx/font.h>

wxBitmap StandInToolImage(wxColour colour, char letter) {
    wxBitmap bitmap(24, 24, 24);
    {
        wxMemoryDC dc(bitmap);
        // Magenta fills the corners outside the rounded tile and must match the mask colour below.
        dc.SetBackground(wxBrush(wxColour(255, 0, 255)));
        dc.Clear();
        dc.SetBrush(wxBrush(colour));
        dc.SetPen(wxPen(colour.ChangeLightness(60)));
        dc.DrawRoundedRectangle(1, 1, 22, 22, 4);
        dc.SetTextForeground(*wxWHITE);
        dc.SetFont(wxFont(wxFontInfo(12).Bold()));
        const wxString text(letter);
        const wxSize size = dc.GetTextExtent(text);
        // Centred from the measured extent: a letter 10 pixels wide starts at (24 - 10) / 2 = 7.
        dc.DrawText(text, (24 - size.x) / 2, (24 - size.y) / 2);
    }
    // The mask is made after the block closes, once the memory DC has let go of the bitmap.
    bitmap.SetMask(new wxMask(bitmap, wxColour(255, 0, 255)));
    return bitmap;
}
