#pragma once
// GTK's own view of the keyboard, which the toolkit does not always name (a combo box's
// drop-down button), and whether GTK shows its mark: looked up rather than linked, as
// the harness does.
#include <wx/window.h>

#include <dlfcn.h>

namespace kxtest {

struct GtkFocusView {
    using GetFocus = void* (*)(void*);
    using GetVisible = int (*)(void*);
    using IsAncestor = int (*)(void*, void*);
    GetFocus getFocus = reinterpret_cast<GetFocus>(dlsym(RTLD_DEFAULT, "gtk_window_get_focus"));
    GetVisible getVisible = reinterpret_cast<GetVisible>(dlsym(RTLD_DEFAULT, "gtk_window_get_focus_visible"));
    IsAncestor isAncestor = reinterpret_cast<IsAncestor>(dlsym(RTLD_DEFAULT, "gtk_widget_is_ancestor"));

    bool Available() const { return getFocus && getVisible && isAncestor; }
    void* Focus(wxWindow* top) const { return getFocus(top->GetHandle()); }
    // The widget holding GTK's focus is the control's own or one of its parts.
    bool Within(void* focus, wxWindow* control) const {
        void* widget = control->GetHandle();
        return focus && (focus == widget || isAncestor(focus, widget));
    }
    bool Visible(wxWindow* top) const { return getVisible(top->GetHandle()) != 0; }
    // The window's keyboard is on `control`, for GTK and for the program alike, and GTK
    // shows its mark.
    bool ShownOn(wxWindow* top, wxWindow* control) const {
        return Available() && Within(Focus(top), control) && wxWindow::FindFocus() == control && Visible(top);
    }
};

} // namespace kxtest
