#pragma once
// Pictures of the formats only the toolkit reads (GIF, BMP and the rest of its handlers)
// for the Kestrix's startup screen. PNG and JPEG are read without it, on a worker
// (manage/PictureFile.h); these are read on the GUI thread.
#include "kestrix_manager/manage/PictureFile.h"

#include <string>

// The picture at `path` as RGB triples (any alpha dropped); false when the toolkit cannot
// read it.
bool ReadPictureWithToolkit(const std::string& path, manage::RgbPicture& picture);
