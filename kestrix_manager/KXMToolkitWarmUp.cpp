#include "kestrix_manager/KXMToolkitWarmUp.h"

#include <cstddef>
#include <dlfcn.h>

namespace {

// The functions are taken from the toolkit's libraries already in the process; a
// toolkit without them gets no warm-up and loses nothing.
template <typename Fn>
Fn Find(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// The toolkit measures text with the default font map of the main thread; created
// here, it loads the font configuration on a thread of its own while the window is
// built.
void StartFontConfiguration() {
    using DefaultFontMap = void* (*)();
    if (auto defaultFontMap = Find<DefaultFontMap>("pango_cairo_font_map_get_default"))
        defaultFontMap();
}

// Decoding one tiny SVG loads the image library's SVG module and the libraries
// behind it, which stay loaded for the theme's icons. The image library loads
// images from any thread.
void LoadSvgModule() {
    using NewLoader = void* (*)(const char*, void**);
    using Write = int (*)(void*, const unsigned char*, std::size_t, void**);
    using Close = int (*)(void*, void**);
    using Unref = void (*)(void*);
    using FreeError = void (*)(void*);
    const auto newLoader = Find<NewLoader>("gdk_pixbuf_loader_new_with_type");
    const auto write = Find<Write>("gdk_pixbuf_loader_write");
    const auto close = Find<Close>("gdk_pixbuf_loader_close");
    const auto unref = Find<Unref>("g_object_unref");
    const auto freeError = Find<FreeError>("g_error_free");
    if (!newLoader || !write || !close || !unref || !freeError)
        return;
    void* error = nullptr;
    void* loader = newLoader("svg", &error);
    if (!loader) {
        if (error)
            freeError(error);
        return;
    }
    static const char kSvg[] = "<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'/>";
    write(loader, reinterpret_cast<const unsigned char*>(kSvg), sizeof kSvg - 1, nullptr);
    close(loader, nullptr);
    unref(loader);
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
