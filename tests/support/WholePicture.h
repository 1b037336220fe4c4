#pragma once
// A picture read whole, for tests of what the picture readers give pixel by pixel: the
// program itself never keeps a whole picture, only what it makes of the rows.
#include "kestrix_manager/manage/PictureFile.h"

#include <cstring>
#include <functional>
#include <string>

namespace kxtest {

class WholePicture : public manage::PictureRows {
public:
    manage::RgbPicture picture;

    void begin(int width, int height) override {
        picture.width = width;
        picture.height = height;
        picture.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    }
    void row(int y, const std::uint8_t* rgb) override {
        std::memcpy(picture.rgb.data() + static_cast<size_t>(y) * picture.width * 3, rgb,
                    static_cast<size_t>(picture.width) * 3);
    }
    void pixels(int y, int x, int step, int count, const std::uint8_t* rgb) override {
        for (int k = 0; k < count; ++k)
            std::memcpy(picture.rgb.data() + (static_cast<size_t>(y) * picture.width + x + k * step) * 3, rgb + k * 3, 3);
    }
};

// The picture at `path` whole; empty unless read.
inline manage::PictureRead ReadWholePicture(const std::string& path, manage::RgbPicture& picture,
                                            const std::function<void(int)>& progress = nullptr,
                                            const std::function<bool()>& cancelled = nullptr) {
    WholePicture whole;
    const manage::PictureRead outcome = manage::ReadPictureFile(path, whole, progress, cancelled);
    picture = outcome == manage::PictureRead::Read ? std::move(whole.picture) : manage::RgbPicture();
    return outcome;
}

// The picture's rows handed to `rows` as a top-down reader hands them.
inline void HandRows(const manage::RgbPicture& picture, manage::PictureRows& rows) {
    rows.begin(picture.width, picture.height);
    for (int y = 0; y < picture.height; ++y)
        rows.row(y, picture.rgb.data() + static_cast<size_t>(y) * picture.width * 3);
}

} // namespace kxtest
