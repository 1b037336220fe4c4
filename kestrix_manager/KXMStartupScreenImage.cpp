/*
 * Decodes a picture file with the toolkit's image handlers and copies its pixels into an
 * RgbPicture as packed RGB bytes, width × height × 3 of them.
 */
#include "kestrix_manager/KXMStartupScreenImage.h"

#include <wx/image.h>
#include <wx/log.h>

#include <cstring>

bool ReadPictureWithToolkit(const std::string& path, manage::RgbPicture& picture) {
    // The handlers are registered all at once, only when one of these three is missing.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG) || !wxImage::FindHandler(wxBITMAP_TYPE_JPEG) ||
        !wxImage::FindHandler(wxBITMAP_TYPE_GIF))
        wxInitAllImageHandlers();
    wxImage image;
    {
        wxLogNull quiet;  // the caller's box says it; no log window besides
        image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_ANY);
    }
    if (!image.IsOk() || image.GetWidth() <= 0 || image.GetHeight() <= 0)
        return false;
    picture.width = image.GetWidth();
    picture.height = image.GetHeight();
    const size_t bytes = static_cast<size_t>(picture.width) * picture.height * 3;
    picture.rgb.resize(bytes);
    // wxImage keeps alpha apart, so its data is just the RGB bytes: 100×50 copies 15000.
    std::memcpy(picture.rgb.data(), image.GetData(), bytes);
    return true;
}
