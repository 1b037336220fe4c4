// The startup screen's picture reader on arbitrary file bytes (PNG, JPEG, GIF, BMP told by
// their first bytes). Checked on every input: nothing crashes; a picture read has the
// pixels its size says; anything else leaves no pixels; a second read gives the same;
// a cancel asked for part-way ends the read as cancelled, or the read ends first (both
// for pictures up to 16M pixels).
#include "fuzz/support/Check.h"
#include "kestrix_manager/manage/PictureFile.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The folder outlives every static (the handler at exit still needs its name).
const std::string& PictureFuzzFolder() {
    static const std::string* folder = [] {
        auto* made = new std::string((fs::temp_directory_path() / "kx-picture-fuzz-XXXXXX").string());
        Check(::mkdtemp(made->data()) != nullptr);
        std::atexit([] { fs::remove_all(PictureFuzzFolder()); });
        return made;
    }();
    return *folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = PictureFuzzFolder() + "/picture";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        Check(out.good());
    }
    manage::RgbPicture first;
    const manage::PictureRead outcome = manage::ReadPictureFile(path, first, nullptr, nullptr);
    Check(outcome != manage::PictureRead::Cancelled);
    if (outcome == manage::PictureRead::Read)
        Check(first.width > 0 && first.height > 0 &&
              first.rgb.size() == static_cast<size_t>(first.width) * static_cast<size_t>(first.height) * 3);
    else
        Check(first.rgb.empty() && first.width == 0 && first.height == 0);
    // A few bytes may claim a picture of the reader's largest size (hundreds of MB): read
    // once, so that the run stays within the fuzzer's time and memory limits.
    if (first.rgb.size() > (std::size_t{48} << 20))
        return 0;
    manage::RgbPicture second;
    Check(manage::ReadPictureFile(path, second, nullptr, nullptr) == outcome);
    Check(second.width == first.width && second.height == first.height && second.rgb == first.rgb);
    // Cancelled at the second question: before the rows are done, or never asked.
    int asked = 0;
    manage::RgbPicture cancelled;
    const manage::PictureRead stopped =
        manage::ReadPictureFile(path, cancelled, nullptr, [&] { return ++asked >= 2; });
    if (stopped == manage::PictureRead::Cancelled)
        Check(cancelled.rgb.empty());
    else
        Check(stopped == outcome && cancelled.rgb == first.rgb);
    return 0;
}
