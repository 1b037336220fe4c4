#include "kestrix_manager/KXMToolkitWarmUp.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>

namespace {

// The toolkit measures text with the default font map of the main thread; created
// here, it loads the font configuration on a thread of its own while the window is
// built.
void StartFontConfiguration() { pango_cairo_font_map_get_default(); }

// Decoding one tiny SVG loads the image library's SVG module and the libraries
// behind it, which stay loaded for the theme's icons. The image library loads
// images from any thread; a library without the SVG loader gets no warm-up and loses
// nothing.
void LoadSvgModule() {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", &error);
    if (!loader) {
        if (error)
            g_error_free(error);
        return;
    }
    static const char kSvg[] = "<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'/>";
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(kSvg), sizeof kSvg - 1, nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
}

} // namespace

KXMToolkitWarmUp::KXMToolkitWarmUp() {
    StartFontConfiguration();
    imageLoader_ = std::thread(LoadSvgModule);
}

KXMToolkitWarmUp::~KXMToolkitWarmUp() {
    if (imageLoader_.joinable())
        imageLoader_.join();
}
