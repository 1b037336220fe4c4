#include "kestrix_manager/KXMFocusShown.h"

#include <wx/toplevel.h>

#include <gtk/gtk.h>

void ShowFocusFromStart(wxTopLevelWindow* window, wxWindow* first) {
    window->Bind(wxEVT_SHOW, [window, first](wxShowEvent& event) {
        event.Skip();
        if (!event.IsShown())
            return;
        if (first)
            first->SetFocus();
        // GTK settles the mark as the window maps, which the show has done by now.
        if (GtkWidget* widget = window->GetHandle(); widget && GTK_IS_WINDOW(widget))
            gtk_window_set_focus_visible(GTK_WINDOW(widget), TRUE);
    });
}
