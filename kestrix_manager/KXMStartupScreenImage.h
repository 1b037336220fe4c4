#pragma once
// A loaded picture made into the Kestrix's startup screen: scaled to fit at the toolkit's
// high quality, centred on a black canvas of the screen's size, and turned into the
// device's 16-bit pixels.
#include <wx/image.h>

#include <cstdint>
#include <vector>

// `image` becomes the canvas; `bytes` the device's file. False for an image without
// pixels or a screen of no size.
bool MakeStartupScreen(wxImage& image, int width, int height, std::vector<std::uint8_t>& bytes);
