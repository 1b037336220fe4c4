// The startup screen's picture reading on arbitrary file bytes (PNG, JPEG, GIF, BMP told by
// their first bytes, each made into the 240 x 320 screen as its rows come). Checked on
// every input: nothing crashes; a picture read gives the whole screen; anything else
// leaves no pixels; a cancel asked for part-way ends the read as cancelled, or the read
// ends first; a small picture read again gives the same. The work of an input is bounded
// here as its Cancel bounds it in the program: a read is cancelled once it has asked
// kQuestions times (some 30 million pixels of rows, or a few megabytes of the file), so
// that a file claiming a large picture costs a fraction of a second, within the fuzzer's
// time limit on a busy machine. The memory an input may take is bounded by the fuzzer's
// limits (scripts/ci-fuzz.sh, fuzz/options/): whatever a file claims, its reading keeps
// to the screen and a few rows.
#include "fuzz/support/Check.h"
#include "kestrix_manager/manage/StartupScreen.h"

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
    // Read as far as the budget of questions: cancelled only past it.
    constexpr int kQuestions = 128;
    int asked = 0;
    const StartupScreenPicture first =
        ReadStartupScreenPicture(path, 240, 320, nullptr, [&] { return ++asked > kQuestions; });
    if (first.read == manage::PictureRead::Cancelled)
        Check(asked > kQuestions);
    if (first.read == manage::PictureRead::Read)
        Check(first.canvas.width == 240 && first.canvas.height == 320 && first.canvas.rgb.size() == 240 * 320 * 3);
    else
        Check(first.canvas.rgb.empty() && first.canvas.width == 0 && first.canvas.height == 0);
    // Cancelled at the second question: before the rows are done, or never asked.
    int stops = 0;
    const StartupScreenPicture stopped =
        ReadStartupScreenPicture(path, 240, 320, nullptr, [&] { return ++stops >= 2; });
    if (stopped.read == manage::PictureRead::Cancelled)
        Check(stopped.canvas.rgb.empty());
    else
        Check(stopped.read == first.read && stopped.canvas.rgb == first.canvas.rgb);
    // A picture read in a few questions, read again: the same screen.
    if (asked <= 8) {
        const StartupScreenPicture second = ReadStartupScreenPicture(path, 240, 320, nullptr, nullptr);
        Check(second.read == first.read && second.canvas.rgb == first.canvas.rgb && second.resized == first.resized);
    }
    return 0;
}
