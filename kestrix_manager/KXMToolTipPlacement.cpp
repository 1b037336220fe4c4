#include "kestrix_manager/KXMToolTipPlacement.h"

#include <algorithm>
#include <dlfcn.h>

namespace {

// The toolkit's functions are taken from its libraries already in the process (its
// headers are not needed for these few).
template <typename Fn>
Fn Find(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

struct Rect {
    int x, y, width, height;
};

using TypeFn = unsigned long (*)();
using IsA = int (*)(void*, unsigned long);
using TypeHint = int (*)(void*);
using WidgetWindow = void* (*)(void*);
using Visible = int (*)(void*);
using Origin = int (*)(void*, int*, int*);
using Extent = int (*)(void*);
using Display = void* (*)(void*);
using MonitorAt = void* (*)(void*, void*);
using WorkArea = void (*)(void*, Rect*);
using Move = void (*)(void*, int, int);
using ValueObject = void* (*)(const void*);
using ValueBoxed = void* (*)(const void*);
using Lookup = unsigned (*)(const char*, unsigned long);
using Hook = int (*)(void*, unsigned, const void*, void*);
using AddHook = unsigned long (*)(unsigned, unsigned, Hook, void*, void (*)(void*));

constexpr int kTooltipHint = 10;  // the window type hint "tooltip"

struct Toolkit {
    unsigned long windowType = 0;
    IsA isA = nullptr;
    TypeHint typeHint = nullptr;
    WidgetWindow widgetWindow = nullptr;
    Visible visible = nullptr;
    Origin origin = nullptr;
    Extent width = nullptr;
    Extent height = nullptr;
    Display display = nullptr;
    MonitorAt monitorAt = nullptr;
    WorkArea workArea = nullptr;
    Move move = nullptr;
    ValueObject valueObject = nullptr;
    ValueBoxed valueBoxed = nullptr;
};

// A signal's parameters come as an array of values: a type, then two 8-byte words.
constexpr unsigned long kValueSize = sizeof(unsigned long) + 16;

Toolkit g_toolkit;

// Runs as every widget takes its size; only shown tooltip windows are moved.
int FitToolTip(void*, unsigned, const void* params, void*) {
    const Toolkit& t = g_toolkit;
    void* widget = t.valueObject(params);  // the first parameter: the widget itself
    if (!widget || !t.isA(widget, t.windowType) || t.typeHint(widget) != kTooltipHint)
        return 1;
    void* window = t.widgetWindow(widget);
    if (!window || !t.visible(window))
        return 1;
    void* monitor = t.monitorAt(t.display(window), window);
    if (!monitor)
        return 1;
    Rect area{};
    t.workArea(monitor, &area);
    int x = 0;
    int y = 0;
    t.origin(window, &x, &y);
    // The size being given (the second parameter), in case the window has not taken it yet.
    const auto* size = static_cast<const Rect*>(t.valueBoxed(static_cast<const char*>(params) + kValueSize));
    const int width = std::max(t.width(window), size ? size->width : 0);
    const int height = std::max(t.height(window), size ? size->height : 0);
    const int fitX = std::max(area.x, std::min(x, area.x + area.width - width));
    const int fitY = std::max(area.y, std::min(y, area.y + area.height - height));
    if (fitX != x || fitY != y)
        t.move(window, fitX, fitY);
    return 1;  // stays for the next tip
}

} // namespace

void KeepToolTipsOnScreen() {
    static bool done = false;
    if (done)
        return;
    done = true;
    const auto widgetType = Find<TypeFn>("gtk_widget_get_type");
    const auto windowType = Find<TypeFn>("gtk_window_get_type");
    const auto lookup = Find<Lookup>("g_signal_lookup");
    const auto addHook = Find<AddHook>("g_signal_add_emission_hook");
    Toolkit t;
    t.isA = Find<IsA>("g_type_check_instance_is_a");
    t.typeHint = Find<TypeHint>("gtk_window_get_type_hint");
    t.widgetWindow = Find<WidgetWindow>("gtk_widget_get_window");
    t.visible = Find<Visible>("gdk_window_is_visible");
    t.origin = Find<Origin>("gdk_window_get_origin");
    t.width = Find<Extent>("gdk_window_get_width");
    t.height = Find<Extent>("gdk_window_get_height");
    t.display = Find<Display>("gdk_window_get_display");
    t.monitorAt = Find<MonitorAt>("gdk_display_get_monitor_at_window");
    t.workArea = Find<WorkArea>("gdk_monitor_get_workarea");
    t.move = Find<Move>("gdk_window_move");
    t.valueObject = Find<ValueObject>("g_value_get_object");
    t.valueBoxed = Find<ValueBoxed>("g_value_get_boxed");
    if (!widgetType || !windowType || !lookup || !addHook || !t.isA || !t.typeHint || !t.widgetWindow ||
        !t.visible || !t.origin || !t.width || !t.height || !t.display || !t.monitorAt || !t.workArea || !t.move ||
        !t.valueObject || !t.valueBoxed)
        return;
    const unsigned signal = lookup("size-allocate", widgetType());
    if (signal == 0)
        return;
    t.windowType = windowType();
    g_toolkit = t;
    addHook(signal, 0, FitToolTip, nullptr, nullptr);
}
