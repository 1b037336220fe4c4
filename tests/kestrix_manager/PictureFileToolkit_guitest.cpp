// The startup screen's pictures are read without the toolkit, on a worker; each form of
// BMP and GIF must give the very pixels the toolkit's own reader gave, which the screen
// was made of before.
#include "kestrix_manager/manage/PictureFile.h"
#include "tests/support/PictureBytes.h"
#include "tests/support/TempDir.h"
#include "tests/support/WholePicture.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/image.h>
#include <wx/log.h>

#include <string>
#include <vector>

namespace {

using PictureToolkitTest = kxtest::GuiTest;

// Reads the file with the reader and `toolkitPath` (the same file, or its twin in a form
// the toolkit reads) with the toolkit; says where they differ first, empty when they agree.
std::string ToolkitDifference(const std::string& path, std::string toolkitPath = "") {
    if (toolkitPath.empty())
        toolkitPath = path;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_BMP) || !wxImage::FindHandler(wxBITMAP_TYPE_GIF))
        wxInitAllImageHandlers();
    wxImage image;
    {
        wxLogNull quiet;
        if (!image.LoadFile(wxString::FromUTF8(toolkitPath), wxBITMAP_TYPE_ANY))
            return "the toolkit cannot read it";
    }
    manage::RgbPicture picture;
    if (kxtest::ReadWholePicture(path, picture) != manage::PictureRead::Read)
        return "the reader cannot read it";
    if (picture.width != image.GetWidth() || picture.height != image.GetHeight())
        return "size " + std::to_string(picture.width) + "x" + std::to_string(picture.height) + ", toolkit's " +
               std::to_string(image.GetWidth()) + "x" + std::to_string(image.GetHeight());
    const unsigned char* theirs = image.GetData();
    for (size_t i = 0; i < picture.rgb.size(); ++i)
        if (picture.rgb[i] != theirs[i]) {
            const size_t pixel = i / 3;
            return "pixel " + std::to_string(pixel % picture.width) + "," + std::to_string(pixel / picture.width) +
                   " channel " + std::to_string(i % 3) + ": " + std::to_string(picture.rgb[i]) + ", toolkit's " +
                   std::to_string(theirs[i]);
        }
    return "";
}

TEST_F(PictureToolkitTest, EachBmpAndGifFormGivesTheToolkitsPixels) {
    kxtest::TempDir dir;
    auto bmp = [](int bits, int infoSize, bool topDown, int compression = 0) {
        kxtest::BmpForm form;
        form.bits = bits;
        form.infoSize = infoSize;
        form.topDown = topDown;
        form.compression = compression;
        return form;
    };
    struct BmpCase {
        const char* name;
        kxtest::BmpForm form;
        bool delta = false;
        const char* twin = nullptr;  // the same pixels in a form the toolkit reads
    };
    std::vector<BmpCase> bmps = {
        {"palette1.bmp", bmp(1, 40, false)},
        {"palette4.bmp", bmp(4, 40, false)},
        {"palette8.bmp", bmp(8, 40, false)},
        {"palette8_topdown.bmp", bmp(8, 40, true)},
        {"rgb24.bmp", bmp(24, 40, false)},
        {"rgb24_topdown.bmp", bmp(24, 40, true)},
        {"rgb32.bmp", bmp(32, 40, false)},
        {"rgb32_topdown.bmp", bmp(32, 40, true)},
        {"rgb16.bmp", bmp(16, 40, false)},
        {"os2_palette8.bmp", bmp(8, 12, false)},
        {"os2_rgb24.bmp", bmp(24, 12, false)},
        {"v4_rgb24.bmp", bmp(24, 108, false)},
        {"rle8.bmp", bmp(8, 40, false, 1)},
        {"rle4.bmp", bmp(4, 40, false, 2)},
        {"rle8_delta.bmp", bmp(8, 40, false, 1), true},
        {"rle4_delta.bmp", bmp(4, 40, false, 2), true},
    };
    {
        BmpCase few{"palette8_20colours_gap.bmp", bmp(8, 40, false)};
        few.form.coloursUsed = 20;
        few.form.gap = 6;  // the pixels start where the file header says, not after the palette
        bmps.push_back(few);
        BmpCase wide{"palette1_wide.bmp", bmp(1, 40, false)};
        wide.form.width = 70;  // rows of more than one 32-bit word
        bmps.push_back(wide);
        BmpCase fields565{"fields565_v4.bmp", bmp(16, 108, false, 3)};
        fields565.form.masks[0] = 0xF800;
        fields565.form.masks[1] = 0x07E0;
        fields565.form.masks[2] = 0x001F;
        bmps.push_back(fields565);
        // The masks after the short header: the toolkit refuses this form, which is
        // read as its twin with the masks in the header.
        fields565.name = "fields565.bmp";
        fields565.form.infoSize = 40;
        fields565.twin = "fields565_v4.bmp";
        bmps.push_back(fields565);
        BmpCase fields32{"fields32.bmp", bmp(32, 40, false, 3)};
        fields32.form.masks[0] = 0x00FF0000;
        fields32.form.masks[1] = 0x0000FF00;
        fields32.form.masks[2] = 0x000000FF;
        fields32.twin = "rgb32.bmp";
        bmps.push_back(fields32);
        BmpCase fields32v5{"fields32_v5.bmp", bmp(32, 124, true, 3)};
        fields32v5.form.masks[0] = 0xFF000000;
        fields32v5.form.masks[1] = 0x00FF0000;
        fields32v5.form.masks[2] = 0x0000FF00;
        bmps.push_back(fields32v5);
    }
    for (const auto& c : bmps)
        dir.write(c.name, kxtest::BmpBytes(c.form, c.delta));
    for (const auto& c : bmps)
        EXPECT_EQ(ToolkitDifference((dir.path() / c.name).string(),
                                    c.twin ? (dir.path() / c.twin).string() : std::string()),
                  "")
            << c.name;

    auto gif = [](bool interlaced, int transparent, bool magenta, bool localMap, int colours) {
        kxtest::GifForm form;
        form.interlaced = interlaced;
        form.transparent = transparent;
        form.magentaInPalette = magenta;
        form.localMap = localMap;
        form.colours = colours;
        return form;
    };
    const struct {
        const char* name;
        kxtest::GifForm form;
    } gifs[] = {
        {"plain.gif", gif(false, -1, false, false, 16)},
        {"interlaced.gif", gif(true, -1, false, false, 16)},
        {"local_map.gif", gif(false, -1, false, true, 256)},
        {"two_colours.gif", gif(true, -1, false, false, 2)},
        // A transparent colour is the toolkit's mask colour, and a true magenta moved off it.
        {"transparent.gif", gif(false, 3, true, false, 16)},
        {"transparent_four_colours.gif", gif(false, 3, true, false, 4)},
    };
    for (const auto& c : gifs)
        EXPECT_EQ(ToolkitDifference(dir.write(c.name, kxtest::GifBytes(c.form)).string()), "") << c.name;
}

} // namespace
