/*
 * Moves tooltip windows back inside their monitor's work area once the toolkit has sized them.
 * KeepToolTipsOnScreen adds, once per process, an emission hook on every widget's size-allocate
 * signal. FitToolTip then sees each allocation, skips everything but visible tooltip windows, and
 * clamps their origin.
 */
#include "kestrix_manager/KXMToolTipPlacement.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace {

// Runs as every widget takes its size; only shown tooltip windows are moved.
gboolean FitToolTip(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
    if (count < 2)
        return TRUE;
    auto* widget = static_cast<GtkWidget*>(g_value_get_object(&params[0]));
    if (!GTK_IS_WINDOW(widget) || gtk_window_get_type_hint(GTK_WINDOW(widget)) != GDK_WINDOW_TYPE_HINT_TOOLTIP)
        return TRUE;
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window || !gdk_window_is_visible(window))
        return TRUE;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(window), window);
    if (!monitor)
        return TRUE;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(window, &x, &y);
    // The size being given, in case the window has not taken it yet.
    const auto* size = static_cast<const GtkAllocation*>(g_value_get_boxed(&params[1]));
    const int width = std::max(gdk_window_get_width(window), size ? size->width : 0);
    const int height = std::max(gdk_window_get_height(window), size ? size->height : 0);
    // With a work area at x 0 that is 1920 wide, a 300-wide tip at x 1800 moves to 1620; a tip
    // wider than the area is pinned to its left edge.
    const int fitX = std::max(area.x, std::min(x, area.x + area.width - width));
    const int fitY = std::max(area.y, std::min(y, area.y + area.height - height));
    if (fitX != x || fitY != y)
        gdk_window_move(window, fitX, fitY);
    return TRUE;  // stays for the next tip
}

} // namespace

void KeepToolTipsOnScreen() {
    // A second hook would run the fit twice per allocation.
    static bool done = false;
    if (done)
        return;
    done = true;
    const guint signal = g_signal_lookup("size-allocate", GTK_TYPE_WIDGET);
    if (signal != 0)
        g_signal_add_emission_hook(signal, 0, FitToolTip, nullptr, nullptr);
}
