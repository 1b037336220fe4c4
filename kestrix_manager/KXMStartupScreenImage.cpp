#include "kestrix_manager/KXMStartupScreenImage.h"

#include "kestrix_manager/manage/StartupScreen.h"

bool MakeStartupScreen(wxImage& image, int width, int height, std::vector<std::uint8_t>& bytes) {
    if (!image.IsOk() || image.GetWidth() <= 0 || image.GetHeight() <= 0 || width <= 0 || height <= 0)
        return false;
    if (image.GetWidth() != width || image.GetHeight() != height) {
        const ScreenFit fit = FitImageToScreen(width, height, image.GetWidth(), image.GetHeight());
        int scaledWidth = 0;
        int scaledHeight = 0;
        ScaledImageSize(image.GetWidth(), image.GetHeight(), fit.scale, scaledWidth, scaledHeight);
        image.Rescale(scaledWidth, scaledHeight, wxIMAGE_QUALITY_HIGH);
        image.Resize(wxSize(width, height), wxPoint(fit.offsetX, fit.offsetY), 0, 0, 0);
    }
    // The device has no transparency: the preview shows the pixels it gets.
    if (image.HasAlpha())
        image.ClearAlpha();
    ImageToRgb565(image.GetData(), image.GetWidth(), image.GetHeight(), bytes);
    return true;
}
